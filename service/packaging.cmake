# What the service's Debian package holds (install component "service"; the package itself is
# described in packaging.cmake at the top): the program, its systemd unit, the settings file in
# /etc/zemko, the API description, and the web client built for the service's own origin, which
# `--web-root` serves.
install(TARGETS zemko-service RUNTIME DESTINATION bin COMPONENT service)
install(FILES packaging/zemko-service.service DESTINATION /lib/systemd/system COMPONENT service)
install(FILES packaging/zemko-service.conf DESTINATION /etc/zemko COMPONENT service)
install(FILES API.md DESTINATION share/doc/zemko-service COMPONENT service)

# The web client with its API on the page's own origin (ZEMKO_API_ORIGIN=""), built apart from
# the one the desktop client embeds. Built only for packaging: `cmake --build . --target
# zemko_service_web` (scripts/package does).
set(ZEMKO_SERVICE_WEB_DIR ${CMAKE_BINARY_DIR}/service-web)
add_custom_target(zemko_service_web
  COMMAND ${CMAKE_COMMAND} -E env ZEMKO_API_ORIGIN= npx vite build --outDir ${ZEMKO_SERVICE_WEB_DIR}
          --emptyOutDir --logLevel warn
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/client-web
  COMMENT "Web client for the service's own origin")
install(DIRECTORY ${ZEMKO_SERVICE_WEB_DIR}/ DESTINATION share/zemko-service/web
        COMPONENT service OPTIONAL)
