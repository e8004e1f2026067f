# cmake --install of the native build, from which packaging/debian/build-deb makes the Debian
# package (scripts/package). GNUInstallDirs layout under the prefix:
#   bin/plivox                         RUNPATH $ORIGIN/../lib/plivox
#   lib/plivox/ devsink.so bandride.so libwinsim.so   RUNPATH $ORIGIN; plivox's default plug-ins
#   lib/lv2/bandride.lv2/              the whole LV2 bundle
#   share/man/man1/plivox.1, share/bash-completion/completions/plivox (from host/pages)
#   share/doc/plivox/                  README (a user's short one) and copyright (DEP-5, MIT)
# No installed file names a folder of the build: every RUNPATH is $ORIGIN-relative, linked in
# from the start, so that install rewrites nothing and the release's bytes do not depend on
# the checkout's folder.
file(RELATIVE_PATH bin_to_plugins /${CMAKE_INSTALL_BINDIR} /${PLIVOX_PLUGIN_INSTALL_DIR})
# Every build is linked with its install RUNPATH: CMake would otherwise give the build tree's
# binaries a RUNPATH with an empty entry (a trailing ':', and ':' padding for the rewrite at
# install), which the loader takes for the current folder, so a build-tree plivox run in a
# folder holding a libsndfile.so.1 would load it. A build tree keeps plivox and its libraries
# side by side in bin/, so there plivox also looks in that folder, by its absolute name: the
# loader finds a program's own $ORIGIN through /proc, which a run in a namespace without
# /proc lacks (a library's $ORIGIN needs no /proc).
set(plivox_runpath "$ORIGIN/${bin_to_plugins}")
if(NOT PLIVOX_RELEASE)
  string(APPEND plivox_runpath ":${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
endif()
set_target_properties(plivox PROPERTIES INSTALL_RPATH "${plivox_runpath}")
set_target_properties(devsink bandride winsim PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(plivox devsink bandride winsim bandride_lv2 PROPERTIES
  BUILD_WITH_INSTALL_RPATH ON)
install(TARGETS plivox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS devsink bandride winsim
  LIBRARY DESTINATION ${PLIVOX_PLUGIN_INSTALL_DIR}
  RUNTIME DESTINATION ${PLIVOX_PLUGIN_INSTALL_DIR})

# The bundle folder as the build made it, whatever it holds, but its library, which goes
# through install(TARGETS) so that it is stripped and its RUNPATH cleared like the others.
set(lv2_dest ${CMAKE_INSTALL_LIBDIR}/lv2/bandride.lv2)
install(DIRECTORY ${CMAKE_BINARY_DIR}/lib/lv2/bandride.lv2/ DESTINATION ${lv2_dest}
  PATTERN "*.so" EXCLUDE)
install(TARGETS bandride_lv2 LIBRARY DESTINATION ${lv2_dest})

install(FILES ${CMAKE_BINARY_DIR}/share/man/man1/plivox.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/share/bash-completion/completions/plivox
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/README
              ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/plivox)
