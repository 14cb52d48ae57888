# The Debian packages, made with `cpack -G DEB` in the build folder (scripts/package): one per
# program that this build has, each from its own install component (host/packaging.cmake,
# service/packaging.cmake), with the changelog, copyright and control fields Debian expects.
set(ZEMKO_PACKAGE_MAINTAINER "Zemko maintainers <maintainers@zemko.example.org>"
    CACHE STRING "Maintainer field of the Debian packages: NAME <ADDRESS>")

# /usr/share/doc/PACKAGE/{changelog.gz,copyright} of one package.
function(zemko_package_docs component package)
  set(folder ${CMAKE_BINARY_DIR}/packaging/${package})
  file(MAKE_DIRECTORY ${folder})
  set(PACKAGE ${package})
  set(VERSION ${PROJECT_VERSION})
  set(MAINTAINER ${ZEMKO_PACKAGE_MAINTAINER})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${folder}/changelog @ONLY)
  execute_process(COMMAND gzip -9 -n -c ${folder}/changelog OUTPUT_FILE ${folder}/changelog.gz
                  COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${folder}/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
          DESTINATION share/doc/${package} COMPONENT ${component}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

set(ZEMKO_PACKAGED_COMPONENTS "")
if(TARGET zemko-client)
  list(APPEND ZEMKO_PACKAGED_COMPONENTS client)
  zemko_package_docs(client zemko-client)
endif()
if(TARGET zemko-service)
  list(APPEND ZEMKO_PACKAGED_COMPONENTS service)
  zemko_package_docs(service zemko-service)
endif()

# Packaging installs what the build made; it builds nothing itself.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zemko)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR zemko)
set(CPACK_PACKAGE_CONTACT ${ZEMKO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${ZEMKO_PACKAGED_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZEMKO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME zemko-client)
set(CPACK_DEBIAN_CLIENT_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION net)
# Installing an update asks for the administrator through polkit.
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS pkexec)
set(CPACK_COMPONENT_CLIENT_DESCRIPTION
    "desktop client for sharing AI-tool accounts in a team\nZemko Client shows the team's shared AI-tool accounts (Codex, Claude,\nWorkBuddy, ChatGPT) in one window, launches them, and reports their usage\nto the team service through a local gateway. It updates itself from\nsigned releases.")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME zemko-service)
set(CPACK_DEBIAN_SERVICE_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS adduser)
set(CPACK_COMPONENT_SERVICE_DESCRIPTION
    "team service for the Zemko Client\nThe REST service behind the Zemko Client: teams, members, invitations,\nshared AI-tool accounts and their usage, on SQLite or PostgreSQL. The\npackage runs it as a hardened systemd service with its own user, reads\n/etc/zemko/zemko-service.conf, serves the web client, and offers\nPrometheus metrics on loopback and online SQLite backups.")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/service/packaging/conffiles
    ${PROJECT_SOURCE_DIR}/service/packaging/postinst
    ${PROJECT_SOURCE_DIR}/service/packaging/prerm
    ${PROJECT_SOURCE_DIR}/service/packaging/postrm)
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
