# Linux desktop integration: `make install PREFIX=…` puts the executable, its desktop entry and
# the hicolor icons under PREFIX, and nothing anywhere else. Included by host/CMakeLists.txt,
# where the `velmora` target is defined (the identity from app.json comes from host/shell/).
include(GNUInstallDirs)

set(desktop_entry ${CMAKE_CURRENT_BINARY_DIR}/generated/${VELMORA_IDENTIFIER}.desktop)
configure_file(${CMAKE_CURRENT_LIST_DIR}/linux/app.desktop.in ${desktop_entry} @ONLY)

install(TARGETS velmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${desktop_entry} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# hicolor size folder, then the icon drawn for it.
set(hicolor_icons
  32x32 icons/32x32.png
  128x128 icons/128x128.png
  256x256 icons/128x128@2x.png)
while(hicolor_icons)
  list(POP_FRONT hicolor_icons size source)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/${source}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
    RENAME ${VELMORA_IDENTIFIER}.png)
endwhile()

if(BUILD_TESTING OR NOT DEFINED BUILD_TESTING)
  # Installs into a temporary PREFIX, checks every file, uninstalls with `make uninstall` and
  # checks that nothing is left.
  add_test(NAME install_and_uninstall
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/linux/check_install.sh
      ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${VELMORA_IDENTIFIER} ${VELMORA_PACKAGE_NAME}
      ${VELMORA_PRODUCT_NAME})
  # It borrows the build folder's install manifest for a moment.
  set_tests_properties(install_and_uninstall PROPERTIES RUN_SERIAL TRUE)
endif()
