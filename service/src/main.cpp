// zemko-service: the team service behind the client's REST API.
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "api/application.hpp"
#include "config.hpp"
#include "db/open_database.hpp"
#include "db/sqlite_backup.hpp"
#include "domain/secret_box.hpp"
#include "event_retention.hpp"
#include "http/server.hpp"
#include "master_key.hpp"
#include "relay/relay.hpp"
#include "service_manager.hpp"
#include "store/budget_store.hpp"
#include "store/credential_store.hpp"
#include "store/sql_store.hpp"

namespace {

constexpr const char* backup_usage =
    "usage: zemko-service backup --to FILE [--db sqlite:PATH | --config FILE]\n"
    "  copies the SQLite database (the one the settings name) to the new file FILE while the\n"
    "  service runs; for PostgreSQL use pg_dump\n";

// zemko-service backup --to FILE, with the database named as the service's own settings name it.
int backup(int argc, char** argv) {
  std::string target;
  std::vector<char*> rest = {argv[0]};
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--to") == 0 && i + 1 < argc) {
      target = argv[++i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (target.empty()) {
    std::fputs(backup_usage, stderr);
    return 2;
  }
  const zemko::Settings settings = zemko::load_settings(static_cast<int>(rest.size()), rest.data());
  constexpr std::string_view sqlite_prefix = "sqlite:";
  if (!settings.database.starts_with(sqlite_prefix)) {
    throw std::invalid_argument("backup copies SQLite databases; for PostgreSQL use pg_dump");
  }
  zemko::db::backup_sqlite(settings.database.substr(sqlite_prefix.size()), target);
  std::printf("zemko-service: backup written to %s\n", target.c_str());
  return 0;
}

// Accounts made before look-alike addresses were told apart may share a key; the operator
// learns which, since their users must type their address exactly as stored.
void report_lookalike_addresses(zemko::Store& store) {
  for (const std::vector<std::int64_t>& users : store.users_sharing_addresses()) {
    std::string ids;
    for (const std::int64_t id : users) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    std::fprintf(stderr,
                 "zemko-service: users %s have addresses that look alike; each signs in only "
                 "with its address exactly as stored\n",
                 ids.c_str());
  }
}

constexpr const char* rotate_usage =
    "usage: zemko-service rotate-key [--config FILE | --db URL --key-file FILE]\n"
    "  replaces the master key and re-seals every credential with the new one; stop every\n"
    "  instance first and start them again with the new key file; an interrupted run finishes\n"
    "  when run again\n";

int rotate_key(int argc, char** argv) {
  std::vector<char*> rest = {argv[0]};
  rest.insert(rest.end(), argv + 2, argv + argc);
  const zemko::Settings settings = zemko::load_settings(static_cast<int>(rest.size()), rest.data());
  zemko::disable_core_dumps();
  const auto database = zemko::db::open_database(settings.database, 1);
  zemko::CredentialStore credentials(*database);
  const std::int64_t resealed = zemko::rotate_master_key(settings.key_path(), credentials);
  std::printf("zemko-service: master key replaced, %lld credentials re-sealed\n",
              static_cast<long long>(resealed));
  return 0;
}

// Raises the soft limit on open files to the hard one, so that the connection caps may go as far
// as the system allows; answers the limit in force.
std::uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("getrlimit failed");
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // An unlimited hard limit is still bounded by the kernel's own: then the soft one stays.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

int serve(int argc, char** argv) {
  zemko::Settings settings = zemko::load_settings(argc, argv);
  zemko::disable_core_dumps();
  zemko::fit_connection_caps(settings, raise_descriptor_limit());
  const auto database =
      zemko::db::open_database(settings.database, settings.workers + zemko::http::quick_threads);
  zemko::SqlStore store(*database);
  report_lookalike_addresses(store);
  zemko::CredentialStore credentials(*database);
  const zemko::KeyRing keys = zemko::open_master_keys(settings.key_path(), credentials);
  zemko::BudgetStore budgets(*database);
  zemko::api::Application application(settings, store, credentials, budgets, keys);
  const zemko::EventRetention retention(store, settings.event_retention);
  zemko::relay::Relay relay(settings, store, credentials, budgets, keys);
  zemko::http::Server server(
      settings,
      {[&application](zemko::http::Request& request) { return application.handle(request); },
       [&application](const zemko::http::Request& request) { return application.quick(request); },
       &relay});
  // Invitation links name the listen address when no public URL is set; the application
  // reads the settings by reference, so it sees the port that was really bound.
  settings.listen_port = server.port();
  // The listeners are open, so connections wait in their queues until the loops take them.
  zemko::notify_ready();
  server.run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::fputs(zemko::usage().c_str(), stdout);
    std::fputs(backup_usage, stdout);
    std::fputs(rotate_usage, stdout);
    return 0;
  }
  try {
    if (argc >= 2 && std::string_view(argv[1]) == "backup") return backup(argc, argv);
    if (argc >= 2 && std::string_view(argv[1]) == "rotate-key") return rotate_key(argc, argv);
    return serve(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zemko-service: %s\n", error.what());
    return 1;
  }
}
