# The release archive, made by cpack (ZIP) from the Windows build:
# TarnPlugins-VERSION-win32.zip with the two stripped plug-ins, the class
# reference as the users' guide, a read-me, the list of changes, the
# licence, in tools/ tarn-host.exe and the filter superclass it loads
# (stripped copies; their debug information stays in the build), and
# SHA256SUMS of all of them.  Text files get Windows line ends.
set(TARN_RELEASE_NAME TarnPlugins-${PROJECT_VERSION}-win32)
set(TARN_RELEASE_FILES TarnChannels.dll TarnMD5.dll README.txt CHANGES UsersGuide.md LICENSE
    tools/tarn-host.exe tools/TarnFilterBase.dll)

set(release_dir ${CMAKE_BINARY_DIR}/release)
configure_file(packaging/README.txt.in ${release_dir}/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(packaging/CHANGES ${release_dir}/CHANGES @ONLY NEWLINE_STYLE CRLF)
configure_file(docs/reference.md ${release_dir}/UsersGuide.md @ONLY NEWLINE_STYLE CRLF)
configure_file(LICENSE ${release_dir}/LICENSE @ONLY NEWLINE_STYLE CRLF)

set(release_tools ${release_dir}/tools/tarn-host.exe ${release_dir}/tools/TarnFilterBase.dll)
add_custom_command(OUTPUT ${release_tools}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${release_dir}/tools
  COMMAND ${CMAKE_STRIP} --strip-all -o ${release_dir}/tools/tarn-host.exe $<TARGET_FILE:tarn-host>
  COMMAND ${CMAKE_STRIP} --strip-all -o ${release_dir}/tools/TarnFilterBase.dll $<TARGET_FILE:TarnFilterBase>
  DEPENDS tarn-host TarnFilterBase
  COMMENT "Stripped copies of tarn-host.exe and TarnFilterBase.dll for the release"
  VERBATIM)
add_custom_target(tarn_release_tools ALL DEPENDS ${release_tools})

install(FILES $<TARGET_FILE:TarnChannels> $<TARGET_FILE:TarnMD5> DESTINATION .)
install(FILES ${release_dir}/README.txt ${release_dir}/CHANGES ${release_dir}/UsersGuide.md
              ${release_dir}/LICENSE
        DESTINATION .)
install(PROGRAMS ${release_tools} DESTINATION tools)
# Last: the sums of what the rules above put in place, as sha256sum writes them.
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(sums \"\")
  foreach(file ${TARN_RELEASE_FILES})
    file(SHA256 \${root}/\${file} sum)
    string(APPEND sums \"\${sum}  \${file}\\n\")
  endforeach()
  file(WRITE \${root}/SHA256SUMS \"\${sums}\")
")

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME TarnPlugins)
set(CPACK_PACKAGE_VENDOR "${TARN_COPYRIGHT_HOLDER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${TARN_RELEASE_NAME})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES OFF)   # stripped already, the debug link kept
include(CPack)
