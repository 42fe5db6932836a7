# Runs tools/tarn-host.exe of the unpacked release archive (ROOT) as its
# read-me says, from the archive's folder, under wine in a prefix made
# afresh for this run (PREFIX, removed after): nothing of the build, its
# wine prefix or the compiler is where wine looks for DLLs.
# - describe, with the archive's plug-ins, lists the classes a host gets;
# - sample draws the sample picture, the same bytes as SAMPLE;
# - extract splits it into the four planes and combine builds it again, the
#   same file byte for byte;
# - md5 of README.txt is the digest CMake computes.
# The prefix's server and every process in it end before the prefix goes;
# nothing before that stops the script.
# Usage: cmake -DROOT=... -DPREFIX=... -DSAMPLE=... -P check_release_tools.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/faults.cmake)

if(NOT EXISTS ${ROOT}/tools/tarn-host.exe)
  message(FATAL_ERROR "no unpacked archive with tools/tarn-host.exe at ${ROOT}")
endif()
file(REMOVE_RECURSE ${PREFIX})
file(MAKE_DIRECTORY ${PREFIX})
set(ENV{WINEPREFIX} ${PREFIX})
set(ENV{WINEDEBUG} -all)
set(ENV{WINEDLLOVERRIDES} "winemenubuilder.exe=d;mscoree=d;mshtml=d")
set(ENV{LC_ALL} C.UTF-8)
unset(ENV{WINEPATH})
unset(ENV{WINEDLLPATH})

# A server of this prefix that outlives each program by a few seconds, and
# the prefix made and booted with every stream detached: wine's background
# processes, started then, would otherwise hold the output pipes of the
# runs below open.
execute_process(COMMAND wineserver -p10 INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
execute_process(COMMAND wine cmd /c exit INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  fault("a fresh wine prefix does not start (status ${rc})")
endif()

set(tries ${ROOT}/tries)
file(REMOVE_RECURSE ${tries})
file(MAKE_DIRECTORY ${tries})
# Runs tarn-host.exe with these arguments in ROOT; `out` gets its standard
# output, CRs removed.  A failure is a fault, with what it printed.
macro(tarn_host)
  execute_process(COMMAND wine tools/tarn-host.exe ${ARGN} WORKING_DIRECTORY ${ROOT} INPUT_FILE /dev/null
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  string(REPLACE "\r" "" out "${out}")
  if(NOT rc EQUAL 0)
    set(args "${ARGN}")
    list(JOIN args " " args)
    fault("tarn-host.exe ${args}: status ${rc}\n${out}${err}")
  endif()
endmacro()

if(NOT faults)
  tarn_host(--plugin TarnChannels.dll --plugin TarnMD5.dll describe)
  foreach(class MPImageFilter ImageChannel ImageChannelMixer MD5 HMAC_MD5)
    if(NOT out MATCHES "\n  class ${class}\n")
      fault("describe lists no class ${class}:\n${out}")
    endif()
  endforeach()

  tarn_host(sample tries/Sample.png)
  expect_same_bytes(${tries}/Sample.png ${SAMPLE} "sample draws another picture than ${SAMPLE}")
  tarn_host(--plugin TarnChannels.dll extract tries/Sample.png --flags 15 --format png --out tries/planes)
  tarn_host(--plugin TarnChannels.dll combine --red tries/planes/RedChannel.png --green tries/planes/GreenChannel.png
            --blue tries/planes/BlueChannel.png --alpha tries/planes/AlphaChannel.png --out tries/Recombined.png)
  expect_same_bytes(${tries}/Recombined.png ${SAMPLE} "the four planes of the sample combined are not the sample")

  tarn_host(--plugin TarnMD5.dll md5 README.txt)
  file(MD5 ${ROOT}/README.txt digest)
  if(NOT out STREQUAL "${digest}  README.txt\n")
    fault("md5 README.txt printed '${out}', not '${digest}  README.txt'")
  endif()
endif()

execute_process(COMMAND wineserver -k)
execute_process(COMMAND wineserver -w)
file(REMOVE_RECURSE ${PREFIX} ${tries})
report_faults("tools/tarn-host.exe of the archive, under a fresh wine prefix")
message(STATUS "tools/tarn-host.exe ran describe, sample, extract, combine and md5 in a fresh wine prefix")
