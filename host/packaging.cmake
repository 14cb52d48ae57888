# The Debian package of the client, made with `cpack -G DEB` in a release build (scripts/release).
# The host and the gateway sit side by side in one private folder, where the gateway supervisor
# looks for the gateway; /usr/bin holds a link to the host.
set(ZEMKO_INSTALL_DIR lib/zemko-client)

foreach(program zemko-client zemko-gateway)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${ZEMKO_INSTALL_DIR})
  endif()
endforeach()

set(packaging_dir ${CMAKE_CURRENT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${packaging_dir})
file(CREATE_LINK ../${ZEMKO_INSTALL_DIR}/zemko-client ${packaging_dir}/zemko-client SYMBOLIC)
install(FILES ${packaging_dir}/zemko-client DESTINATION bin)

file(WRITE ${packaging_dir}/zemko-client.desktop
  "[Desktop Entry]\n"
  "Type=Application\n"
  "Name=Zemko Client\n"
  "Exec=zemko-client\n"
  "Icon=zemko-client\n"
  "Categories=Network;Office;\n"
  "StartupWMClass=zemko-client\n")
install(FILES ${packaging_dir}/zemko-client.desktop DESTINATION share/applications)

# The application icons, where present, in their hicolor sizes.
foreach(icon IN ITEMS "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256")
  string(REPLACE ":" ";" icon_parts ${icon})
  list(GET icon_parts 0 icon_file)
  list(GET icon_parts 1 icon_size)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/icons/${icon_file})
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/${icon_file}
            DESTINATION share/icons/hicolor/${icon_size}/apps RENAME zemko-client.png)
  endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zemko-client)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR zemko)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Zemko Client: desktop client for sharing AI-tool accounts in a team")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "zemko maintainers" CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Installing an update asks for the administrator through polkit.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS pkexec)
include(CPack)
