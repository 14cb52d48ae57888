// zemko-service: the team service behind the client's REST API.
#include <cstdio>
#include <exception>
#include <string_view>

#include "api/application.hpp"
#include "config.hpp"
#include "db/open_database.hpp"
#include "http/server.hpp"
#include "store/sql_store.hpp"

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::fputs(zemko::usage().c_str(), stdout);
    return 0;
  }
  try {
    zemko::Settings settings = zemko::load_settings(argc, argv);
    const auto database = zemko::db::open_database(settings.database, settings.workers);
    zemko::SqlStore store(*database);
    zemko::api::Application application(settings, store);
    zemko::http::Server server(settings, {[&application](zemko::http::Request& request) {
                                            return application.handle(request);
                                          },
                                          [&application](const zemko::http::Request& request) {
                                            return application.quick(request);
                                          }});
    // Invitation links name the listen address when no public URL is set; the application
    // reads the settings by reference, so it sees the port that was really bound.
    settings.listen_port = server.port();
    server.run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zemko-service: %s\n", error.what());
    return 1;
  }
  return 0;
}
