# Checks a shipped plug-in as it lies at the top of the build:
# - it is stripped, its debug information in NAME.debug beside it, linked;
# - it is at most MAX_BYTES long;
# - it imports nothing outside the allowed list (ALLOWED) and exports only
#   REALPluginMain;
# - its headers let Windows 2000 load it;
# - its file properties name the product and carry VERSION.
# Usage: cmake -DDLL=... -DOBJDUMP=... -DMAX_BYTES=... -DALLOWED=... -DVERSION=...
#              -DPRODUCT=... -P check_plugin_dll.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/faults.cmake)

get_filename_component(name ${DLL} NAME_WE)
get_filename_component(dir ${DLL} DIRECTORY)

execute_process(COMMAND ${OBJDUMP} -p -h ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p -h ${DLL} failed")
endif()
# Brackets would group list items: the listing has none that matter.
string(REPLACE "[" "<" dump "${dump}")
string(REPLACE "]" ">" dump "${dump}")
string(REPLACE ";" "," dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

# --- stripped, debug information beside it ---------------------------------
if(dump MATCHES " \\.debug_[a-z]+ ")
  fault("not stripped: it has .debug_ sections")
endif()
if(NOT dump MATCHES "symbols stripped")
  fault("not stripped: it has a symbol table")
endif()
if(NOT dump MATCHES " \\.gnu_debuglink ")
  fault("no debug link")
endif()
file(STRINGS ${DLL} link REGEX "^${name}\\.debug$")
if(NOT link)
  fault("the debug link does not name ${name}.debug")
endif()
if(NOT EXISTS ${dir}/${name}.debug)
  fault("no ${name}.debug beside it")
endif()

# --- size --------------------------------------------------------------------
file(SIZE ${DLL} size)
message(STATUS "${name}.dll: ${size} bytes (at most ${MAX_BYTES})")
if(size GREATER MAX_BYTES)
  fault("${size} bytes, more than ${MAX_BYTES}")
endif()

# --- imports and exports ---------------------------------------------------
file(STRINGS ${ALLOWED} rows REGEX "^[^#]")
set(allowed "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "[ \t]+" ";" words "${row}")
  list(POP_FRONT words lib)
  string(TOLOWER ${lib} lib)
  foreach(fn IN LISTS words)
    list(APPEND allowed "${lib}:${fn}")
  endforeach()
endforeach()

set(lib "")
set(imports "")
set(exports "")
set(in_exports FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^\tDLL Name: (.+)$")
    string(TOLOWER "${CMAKE_MATCH_1}" lib)
  elseif(line MATCHES "^The Export Tables")
    set(lib "")
  elseif(lib AND line MATCHES "^\t[0-9a-f]+\t +[0-9]+ +([A-Za-z_][A-Za-z0-9_@]*)$")
    list(APPEND imports "${lib}:${CMAKE_MATCH_1}")
  elseif(lib AND line MATCHES "^\t[0-9a-f]")
    # By ordinal, or in a form not understood here: never allowed.
    string(STRIP "${line}" line)
    list(APPEND imports "${lib}:'${line}'")
  elseif(line MATCHES "^<Ordinal/Name Pointer> Table")
    set(in_exports TRUE)
  elseif(in_exports AND line MATCHES "^\t< *[0-9]+> (.+)$")
    list(APPEND exports "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^$")
    set(in_exports FALSE)
  endif()
endforeach()
string(REPLACE ";" " " shown "${imports}")
message(STATUS "imports: ${shown}")
if(NOT imports)
  fault("no imports read: the import table was not understood")
endif()
foreach(import IN LISTS imports)
  if(NOT import IN_LIST allowed)
    fault("imports ${import}")
  endif()
endforeach()
if(NOT exports STREQUAL "REALPluginMain")
  fault("exports '${exports}', not REALPluginMain alone")
endif()

# --- loadable by Windows 2000 (5.0) and older ---------------------------------
foreach(field MajorOSystemVersion MajorSubsystemVersion)
  if(dump MATCHES "\n${field}\t+([0-9]+)\n" AND CMAKE_MATCH_1 GREATER 5)
    fault("${field} ${CMAKE_MATCH_1}: needs a Windows later than 2000")
  endif()
endforeach()

# --- file properties -----------------------------------------------------------
# The resource's texts are UTF-16, each name followed by its value.
file(STRINGS ${DLL} texts ENCODING UTF-16LE REGEX "^[A-Za-z0-9 ._:()+,-]+$")
function(property key out)
  list(FIND texts "${key}" at)
  set(value "")
  if(at GREATER_EQUAL 0)
    math(EXPR at "${at} + 1")
    list(GET texts ${at} value)
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
foreach(pair "ProductName=${PRODUCT}" "FileVersion=${VERSION}" "ProductVersion=${VERSION}"
             "OriginalFilename=${name}.dll")
  string(REGEX MATCH "^[^=]+" key "${pair}")
  string(REGEX REPLACE "^[^=]+=" "" want "${pair}")
  property(${key} got)
  if(NOT got STREQUAL want)
    fault("file property ${key} is '${got}', not '${want}'")
  endif()
endforeach()
property(FileDescription got)
if(NOT got MATCHES "^Tarn ")
  fault("file description '${got}'")
endif()
property(LegalCopyright got)
if(NOT got MATCHES "^Copyright .*Tarn plug-ins project$")
  fault("copyright line '${got}' does not name the Tarn plug-ins project")
endif()

report_faults("${name}.dll")
