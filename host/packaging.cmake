# What the client's Debian package holds (install component "client"; the package itself is
# described in packaging.cmake at the top). The host and the gateway sit side by side in one
# private folder, where the gateway supervisor looks for the gateway; /usr/bin holds a link to
# the host.
set(ZEMKO_INSTALL_DIR lib/zemko-client)

foreach(program zemko-client zemko-gateway)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${ZEMKO_INSTALL_DIR} COMPONENT client)
  endif()
endforeach()

set(packaging_dir ${CMAKE_CURRENT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${packaging_dir})
file(CREATE_LINK ../${ZEMKO_INSTALL_DIR}/zemko-client ${packaging_dir}/zemko-client SYMBOLIC)
install(FILES ${packaging_dir}/zemko-client DESTINATION bin COMPONENT client)

file(WRITE ${packaging_dir}/zemko-client.desktop
  "[Desktop Entry]\n"
  "Type=Application\n"
  "Name=Zemko Client\n"
  "Exec=zemko-client\n"
  "Icon=zemko-client\n"
  "Categories=Network;Office;\n"
  "StartupWMClass=zemko-client\n")
install(FILES ${packaging_dir}/zemko-client.desktop DESTINATION share/applications
        COMPONENT client)

# The application icons, where present, in their hicolor sizes.
foreach(icon IN ITEMS "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256")
  string(REPLACE ":" ";" icon_parts ${icon})
  list(GET icon_parts 0 icon_file)
  list(GET icon_parts 1 icon_size)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/icons/${icon_file})
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/${icon_file}
            DESTINATION share/icons/hicolor/${icon_size}/apps RENAME zemko-client.png
            COMPONENT client)
  endif()
endforeach()
