# Checks the boundary of one plug-in DLL as a player sees it, from the PE file alone:
# a 32-bit i386 PE DLL that exports exactly one name, undecorated, and imports only from the
# system DLLs that every Windows has. Runs on the build machine (cmake -P), not under Wine.
#
#   cmake -DOBJDUMP=<i686 objdump> -DDLL=<file> -DEXPORT=<name> -P check_exports.cmake
#
# Prints every problem it finds, then fails; prints one "ok" line otherwise.
cmake_minimum_required(VERSION 3.20)
foreach(var OBJDUMP DLL EXPORT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_exports: -D${var}=... is required")
  endif()
endforeach()
set(allowed_imports kernel32.dll user32.dll winmm.dll msvcrt.dll)

if(NOT EXISTS "${DLL}")
  message(FATAL_ERROR "check_exports: ${DLL} does not exist (not built?)")
endif()
execute_process(COMMAND ${OBJDUMP} -p ${DLL}
  OUTPUT_VARIABLE dump ERROR_VARIABLE dump_err RESULT_VARIABLE dump_rc)
if(NOT dump_rc EQUAL 0)
  message(FATAL_ERROR "check_exports: ${OBJDUMP} -p ${DLL} failed (${dump_rc}): ${dump_err}")
endif()

set(problems "")
get_filename_component(dll_name ${DLL} NAME)

# The kind of file.
if(NOT dump MATCHES "file format pei-i386")
  string(REGEX MATCH "file format [^\n]*" format "${dump}")
  list(APPEND problems "not an i386 PE file (objdump says: '${format}')")
endif()
if(NOT dump MATCHES "Magic[ \t]+010b[ \t]+\\(PE32\\)")
  string(REGEX MATCH "Magic[^\n]*" magic "${dump}")
  list(APPEND problems "not PE32 (optional header: '${magic}')")
endif()
if(NOT dump MATCHES "Characteristics[^\n]*\n([ \t]+[^\n]*\n)*[ \t]+DLL\n")
  list(APPEND problems "the DLL flag is not set in the file header")
endif()

# Exports: the count of the address table (which also counts exports by ordinal only) and
# the names of the name table.
string(REGEX MATCH "Number in:[ \t]*\n[ \t]*Export Address Table[ \t]+([0-9a-fA-F]+)" m "${dump}")
if(m)
  math(EXPR address_count "0x${CMAKE_MATCH_1}")
else()
  set(address_count 0)
endif()
set(names "")
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[ *[0-9]+\\] [^\n]*\n)*)" m "${dump}")
if(m)
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${CMAKE_MATCH_1}")
  foreach(e ${entries})
    string(REGEX REPLACE "^\\[ *[0-9]+\\] +" "" n "${e}")
    string(STRIP "${n}" n)
    list(APPEND names "${n}")
  endforeach()
endif()
list(LENGTH names name_count)
if(NOT address_count EQUAL 1 OR NOT name_count EQUAL 1)
  string(REPLACE ";" ", " shown "${names}")
  list(APPEND problems
    "exports ${address_count} entries, ${name_count} by name (${shown}), expected exactly one: ${EXPORT}")
endif()
if(name_count GREATER 0 AND NOT EXPORT IN_LIST names)
  set(decorated "")
  foreach(n ${names})
    if(n MATCHES "^_?${EXPORT}(@[0-9]+)?$")
      set(decorated " (found decorated as '${n}')")
    endif()
  endforeach()
  list(APPEND problems "does not export '${EXPORT}' undecorated${decorated}")
endif()

# Imports.
string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${dump}")
set(imports "")
foreach(l ${import_lines})
  string(REGEX REPLACE "^DLL Name: " "" n "${l}")
  string(STRIP "${n}" n)
  list(APPEND imports "${n}")
endforeach()
if(NOT imports)
  # A MinGW DLL always imports KERNEL32; none at all means the dump was not understood.
  list(APPEND problems "no imports found in the objdump output")
endif()
foreach(n ${imports})
  string(TOLOWER "${n}" lower)
  if(NOT lower IN_LIST allowed_imports)
    list(APPEND problems "imports from ${n}, which is not one of KERNEL32.dll, USER32.dll, WINMM.dll, msvcrt.dll")
  endif()
endforeach()

if(problems)
  foreach(p ${problems})
    message("check_exports: ${dll_name}: ${p}")
  endforeach()
  list(LENGTH problems np)
  message(FATAL_ERROR "check_exports: ${dll_name}: ${np} problem(s)")
endif()
string(REPLACE ";" ", " shown_imports "${imports}")
message("check_exports: ${dll_name}: ok (exports ${EXPORT}; imports ${shown_imports})")
