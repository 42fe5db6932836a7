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
  # Only system DLLs at run time: the C++ runtime and threads go inside.
  add_link_options(-static)
elseif(NOT TARN_FUZZ)
  # An undefined symbol fails the link here as it would on Windows.  (With
  # clang's fuzzing runtime, plug-ins take its symbols from the program.)
  set(TARN_MODULE_LINK_OPTIONS -Wl,-z,defs)
endif()

# A plug-in library: a module named exactly as the host expects.
function(tarn_plugin name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "")
  target_link_libraries(${name} PRIVATE tarn_binding)
  if(NOT WIN32)
    target_link_options(${name} PRIVATE ${TARN_MODULE_LINK_OPTIONS})
  endif()
endfunction()
