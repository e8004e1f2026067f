# add_plivox_plugin(NAME SOURCES ... [RC file.rc [RC_HEADERS header.h ...]] DEF file.def)
# (RC_HEADERS: the plug-in's own headers that the .rc includes, so that a change rebuilds it.)
#
# One plug-in folder gives:
#   NAME_objs  an object library of its sources, which the unit tests link directly;
#   NAME_res   (native, with an RC file) an object library holding the .rc text as the exported
#              string winsimResourceScript, from which the stand-in builds the dialogs; a test
#              that links NAME_objs and opens a dialog links NAME_res too, and the program then
#              exports the string so that GetModuleHandleA(NULL) finds it;
#   NAME       the plug-in itself: NAME.dll on win32 (exports from the .def file only,
#              resources compiled by windres), NAME.so on native (the getter and the script
#              visible).
# On win32 the plug-in and its objects are built with the Win32 thread model
# (plivox_win32_thread_model), so that the DLL needs only what Windows XP SP3 has.

# plivox_win32_thread_model(TARGET ...): on win32, TARGETs are compiled (and, a DLL or EXE,
# linked) by the -win32 thread-model compiler (cmake/win32-thread-model); a static library
# that a plug-in links needs this too. Nothing on native.
function(plivox_win32_thread_model)
  if(PLIVOX_TARGET STREQUAL win32)
    set_target_properties(${ARGN} PROPERTIES
      C_COMPILER_LAUNCHER ${PLIVOX_WIN32_THREADS_LAUNCHER}
      CXX_COMPILER_LAUNCHER ${PLIVOX_WIN32_THREADS_LAUNCHER}
      CXX_LINKER_LAUNCHER ${PLIVOX_WIN32_THREADS_LAUNCHER})
  endif()
endfunction()

function(add_plivox_plugin name)
  cmake_parse_arguments(P "" "RC;DEF" "SOURCES;RC_HEADERS" ${ARGN})
  list(TRANSFORM P_RC_HEADERS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  add_library(${name}_objs OBJECT ${P_SOURCES})
  target_include_directories(${name}_objs PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  if(PLIVOX_TARGET STREQUAL native)
    target_link_libraries(${name}_objs PUBLIC winsim)
  else()
    target_link_libraries(${name}_objs PUBLIC winmm user32 kernel32)
  endif()

  set(extra "")
  if(PLIVOX_TARGET STREQUAL win32)
    if(P_RC)
      list(APPEND extra ${CMAKE_CURRENT_SOURCE_DIR}/${P_RC})
    endif()
    list(APPEND extra ${CMAKE_CURRENT_SOURCE_DIR}/${P_DEF})
  elseif(P_RC)
    set(embedded ${CMAKE_CURRENT_BINARY_DIR}/${name}_resources.cpp)
    add_custom_command(OUTPUT ${embedded}
      COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/${P_RC} -DOUT=${embedded}
              -P ${PROJECT_SOURCE_DIR}/cmake/embed_rc.cmake
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${P_RC} ${PROJECT_SOURCE_DIR}/cmake/embed_rc.cmake
              ${P_RC_HEADERS}
      COMMENT "Embedding ${P_RC}")
    add_library(${name}_res OBJECT ${embedded})
    target_link_options(${name}_res INTERFACE LINKER:--export-dynamic-symbol=winsimResourceScript)
    list(APPEND extra $<TARGET_OBJECTS:${name}_res>)
  endif()

  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_objs> ${extra})
  target_link_libraries(${name} PRIVATE ${name}_objs)
  set_target_properties(${name} PROPERTIES PREFIX "")
  if(PLIVOX_TARGET STREQUAL win32)
    # The .def file names the one export, undecorated.
    target_link_options(${name} PRIVATE -Wl,--enable-stdcall-fixup -Wl,--kill-at)
    plivox_win32_thread_model(${name}_objs ${name})
  endif()
endfunction()
