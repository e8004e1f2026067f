# GoogleTest is built from the sources of Debian's googletest package on both builds, so that
# the sanitizer builds instrument it too and MinGW gets a build of its own.
set(PLIVOX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
if(NOT EXISTS ${PLIVOX_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found at ${PLIVOX_GTEST_SOURCE}: run scripts/setup")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${PLIVOX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Third-party code: its warnings are not ours to fix.
foreach(t gtest gtest_main gmock gmock_main)
  if(TARGET ${t})
    target_compile_options(${t} PRIVATE -w)
  endif()
endforeach()
include(GoogleTest)

# plivox_add_test(NAME SOURCES... [LIBS ...] [RESOURCE_LOCK lock] [LABELS label]): one
# GoogleTest program, registered with ctest. Discovery runs at test time, so that on the win32
# build the listing runs under Wine inside the environment that scripts/test sets up, not at
# build time. Cases that share something (a file, the display, the sound device) name the same
# RESOURCE_LOCK so that a parallel ctest runs them one at a time; LABELS marks them for
# ctest -L (`large`: streams of gigabytes).
function(plivox_add_test name)
  cmake_parse_arguments(T "" "RESOURCE_LOCK;LABELS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gmock gtest_main)
  set(properties TIMEOUT 600)
  if(T_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  if(T_LABELS)
    list(APPEND properties LABELS ${T_LABELS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin PROPERTIES ${properties})
endfunction()
