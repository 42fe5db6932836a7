# The release archive, made by cpack (ZIP) from the Windows build:
# TarnPlugins-VERSION-win32.zip with the two stripped plug-ins, the class
# reference as the users' guide, a read-me, the licence and SHA256SUMS.
# Text files get Windows line ends.
set(TARN_RELEASE_NAME TarnPlugins-${PROJECT_VERSION}-win32)
set(TARN_RELEASE_FILES TarnChannels.dll TarnMD5.dll README.txt UsersGuide.md LICENSE)

set(release_dir ${CMAKE_BINARY_DIR}/release)
configure_file(packaging/README.txt.in ${release_dir}/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(docs/reference.md ${release_dir}/UsersGuide.md @ONLY NEWLINE_STYLE CRLF)
configure_file(LICENSE ${release_dir}/LICENSE @ONLY NEWLINE_STYLE CRLF)

install(FILES $<TARGET_FILE:TarnChannels> $<TARGET_FILE:TarnMD5> DESTINATION .)
install(FILES ${release_dir}/README.txt ${release_dir}/UsersGuide.md ${release_dir}/LICENSE
        DESTINATION .)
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
