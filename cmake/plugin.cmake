# add_plivox_plugin(NAME SOURCES ... [RC file.rc] DEF file.def)
#
# One plug-in folder gives:
#   NAME_objs  an object library of its sources, which the unit tests link directly;
#   NAME       the plug-in itself: NAME.dll on win32 (exports from the .def file only,
#              resources compiled by windres), NAME.so on native (only the getter visible;
#              the .rc text embedded so that the stand-in builds the dialogs from it).
function(add_plivox_plugin name)
  cmake_parse_arguments(P "" "RC;DEF" "SOURCES" ${ARGN})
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
      COMMENT "Embedding ${P_RC}")
    list(APPEND extra ${embedded})
  endif()

  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_objs> ${extra})
  target_link_libraries(${name} PRIVATE ${name}_objs)
  set_target_properties(${name} PROPERTIES PREFIX "")
  if(PLIVOX_TARGET STREQUAL win32)
    # The .def file names the one export, undecorated.
    target_link_options(${name} PRIVATE -Wl,--enable-stdcall-fixup -Wl,--kill-at)
  endif()
  if(P_RC)
    # Tests that link the objects directly find the dialog templates through this too.
    set_property(TARGET ${name} PROPERTY PLIVOX_RC ${CMAKE_CURRENT_SOURCE_DIR}/${P_RC})
  endif()
endfunction()
