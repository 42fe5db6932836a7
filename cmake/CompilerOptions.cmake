# Warnings, sanitizers and link rules shared by every target.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wno-cast-function-type)

set(TARN_SANITIZE "" CACHE STRING "Sanitizers for native builds, e.g. address,undefined or thread")
if(TARN_SANITIZE)
  add_compile_options(-fsanitize=${TARN_SANITIZE} -fno-omit-frame-pointer)
  if(TARN_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  add_link_options(-fsanitize=${TARN_SANITIZE})
endif()

# Coverage for libFuzzer in every target; the fuzzers link its driver.
option(TARN_FUZZ "Instrument for libFuzzer (clang)" OFF)
if(TARN_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(WIN32)
  # Only system DLLs at run time: the C++ runtime and threads go inside the
  # programs.  (The lean plug-ins replace this with their own rules below.)
  add_link_options(-static)
elseif(NOT TARN_FUZZ)
  # An undefined symbol fails the link here as it would on Windows.  (With
  # clang's fuzzing runtime, plug-ins take its symbols from the program.)
  set(TARN_MODULE_LINK_OPTIONS -Wl,-z,defs)
endif()

# Code that goes into the shipped plug-ins: the language core only.  Nothing
# in it throws or asks for a type at run time, and it keeps no function-local
# static that needs a guard (one would be set up unguarded), so none of the
# C++ library's run-time support is needed.
set(TARN_LEAN_COMPILE_OPTIONS -fno-exceptions -fno-rtti -fno-threadsafe-statics)

# A plug-in library: a module named exactly as the host expects.
#   tarn_plugin(name [SHIPPED DESCRIPTION text] sources...)
# SHIPPED: one of the plug-ins users get, built from lean code only.  On
# Windows:
# - it is linked with no default libraries but the C run-time's start-up
#   (mingw32, mingwex), a static libgcc and the system's msvcrt and kernel32:
#   neither the C++ library nor the thread library (which the posix compiler
#   adds to every link) is on the line, so code that needs either fails to
#   link;
# - it carries its file properties (DESCRIPTION, the project's version);
# - the file left at the top of the build is stripped, its debug information
#   in name.debug beside it, found through the debug link;
# - the link map, name.map beside it, says where each object's code lies.
function(tarn_plugin name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SHIPPED" "DESCRIPTION" "")
  add_library(${name} MODULE ${arg_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES PREFIX "")
  target_link_libraries(${name} PRIVATE tarn_binding)
  if(NOT WIN32)
    target_link_options(${name} PRIVATE ${TARN_MODULE_LINK_OPTIONS})
  endif()
  if(NOT arg_SHIPPED)
    return()
  endif()
  target_compile_options(${name} PRIVATE ${TARN_LEAN_COMPILE_OPTIONS})
  if(NOT WIN32)
    return()
  endif()

  target_link_options(${name} PRIVATE -nodefaultlibs "-Wl,-Map=$<TARGET_FILE_DIR:${name}>/${name}.map")
  # The libraries come after whatever else the caller links in, so they are
  # added at the end of the folder's list.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL target_link_libraries ${name} PRIVATE
    \"$<LINK_GROUP:RESCAN,mingw32,gcc,moldname,mingwex,msvcrt,kernel32>\")")

  set(TARN_RC_NAME ${name})
  set(TARN_RC_DESCRIPTION "${arg_DESCRIPTION}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/plugin_version.rc.in ${name}_version.rc @ONLY)
  target_sources(${name} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.rc)

  set(debug $<TARGET_FILE_DIR:${name}>/${name}.debug)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${name}> ${debug}
    COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE:${name}>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${debug} $<TARGET_FILE:${name}>
    VERBATIM)
endfunction()
