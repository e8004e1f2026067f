# Checks that a PE file imports only functions that Windows XP SP3 has (ALLOWED: one
# dll!function a line, # comments; tests/exports/xp_sp3_imports.txt) and that its header asks
# for no later Windows than XP (OS and subsystem version 5.1). Runs on the build machine.
#
#   cmake -DOBJDUMP=<i686 objdump> -DFILE=<dll or exe> -DALLOWED=<list> -P check_xp_imports.cmake
#
# Prints every import that is not allowed, then fails; prints one "ok" line otherwise.
cmake_minimum_required(VERSION 3.20)
foreach(var OBJDUMP FILE ALLOWED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_xp_imports: -D${var}=... is required")
  endif()
endforeach()
execute_process(COMMAND ${OBJDUMP} -p ${FILE}
  OUTPUT_VARIABLE dump ERROR_VARIABLE dump_err RESULT_VARIABLE dump_rc)
if(NOT dump_rc EQUAL 0)
  message(FATAL_ERROR "check_xp_imports: ${OBJDUMP} -p ${FILE} failed (${dump_rc}): ${dump_err}")
endif()
get_filename_component(file_name ${FILE} NAME)

file(STRINGS ${ALLOWED} allowed REGEX "^[^#].*!")
set(problems "")
foreach(field MajorOSystemVersion:5 MinorOSystemVersion:1 MajorSubsystemVersion:5 MinorSubsystemVersion:1)
  string(REPLACE ":" ";" pair ${field})
  list(GET pair 0 key)
  list(GET pair 1 want)
  string(REGEX MATCH "${key}[ \t]+([0-9]+)" m "${dump}")
  if(NOT CMAKE_MATCH_1 STREQUAL want)
    list(APPEND problems "${key} is '${CMAKE_MATCH_1}', not ${want} (Windows XP)")
  endif()
endforeach()

# The import tables: "DLL Name: X" and then one "<vma> <hint> <name>" line per function.
string(REPLACE "\n" ";" lines "${dump}")
set(dll "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*DLL Name: (.+)$")
    string(TOLOWER "${CMAKE_MATCH_1}" dll)
    string(STRIP "${dll}" dll)
  elseif(dll AND line MATCHES "^\t[0-9a-f]+\t +[0-9]+ +([A-Za-z_][A-Za-z0-9_@]*)")
    math(EXPR count "${count} + 1")
    if(NOT "${dll}!${CMAKE_MATCH_1}" IN_LIST allowed)
      list(APPEND problems "imports ${dll}!${CMAKE_MATCH_1}, which is not in ${ALLOWED} (not XP SP3's?)")
    endif()
  elseif(line MATCHES "^$")
    set(dll "")
  endif()
endforeach()
if(count EQUAL 0)
  list(APPEND problems "no imports found in the objdump output")
endif()

if(problems)
  foreach(p ${problems})
    message("check_xp_imports: ${file_name}: ${p}")
  endforeach()
  list(LENGTH problems np)
  message(FATAL_ERROR "check_xp_imports: ${file_name}: ${np} problem(s)")
endif()
message("check_xp_imports: ${file_name}: ok (${count} imports, all XP SP3's)")
