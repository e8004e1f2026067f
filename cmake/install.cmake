# cmake --install of the native build, and the Debian package that CPack makes of it
# (scripts/package). GNUInstallDirs layout under the prefix:
#   bin/plivox                         RUNPATH $ORIGIN/../lib/plivox
#   lib/plivox/ devsink.so bandride.so libwinsim.so   RUNPATH $ORIGIN; plivox's default plug-ins
#   lib/lv2/bandride.lv2/              the whole LV2 bundle
#   share/man/man1/plivox.1, share/bash-completion/completions/plivox (from host/pages)
#   share/doc/plivox/                  README.md, CHANGELOG.md, LICENSE
# No installed file names a folder of the build: every RUNPATH is $ORIGIN-relative.
file(RELATIVE_PATH bin_to_plugins /${CMAKE_INSTALL_BINDIR} /${PLIVOX_PLUGIN_INSTALL_DIR})
set_target_properties(plivox PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_plugins}")
set_target_properties(devsink bandride winsim PROPERTIES INSTALL_RPATH "$ORIGIN")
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
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
              ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/plivox)

# The Debian package: plivox_<version>_amd64.deb, its dependencies found by dpkg-shlibdeps
# (libwinsim.so is the package's own, in lib/plivox).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plivox)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Plivox plug-ins authors")
set(CPACK_PACKAGE_CONTACT "The Plivox plug-ins authors <plivox-plugins@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "host player and three-band loudness leveller (LV2) for Plivox plug-ins")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "plivox plays, renders and measures audio files through Plivox output and DSP plug-ins;\n\
it ships the waveOut output plug-in devsink and the leveller bandride (Marrowvane),\n\
and the same leveller as LV2 plug-ins (urn:plivox:bandride:stereo and :mono).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
include(CPack)
