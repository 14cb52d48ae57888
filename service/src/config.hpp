#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "domain/credentials.hpp"

namespace zemko {

struct Settings {
  std::string listen_host = "127.0.0.1";
  unsigned short listen_port = 8787;
  // Where GET /metrics is served; empty host: nowhere.
  std::string metrics_host;
  unsigned short metrics_port = 0;
  std::string database = "sqlite:var/zemko-service.db";
  // The master key that seals the credentials in the database; created at first start.
  // Empty: see key_path().
  std::string key_file;
  std::vector<std::string> cors_origins = {"zemko://localhost", "http://127.0.0.1:5273"};
  bool open_registration = true;
  std::string public_url;  // empty: http(s)://listen address
  std::string web_root;    // empty: no web files served
  std::string tls_cert;
  std::string tls_key;
  unsigned io_threads = 2;
  unsigned workers = 8;
  // Password hashes running at once, on threads of their own; as many more may wait.
  unsigned hash_threads = 2;
  // Peers whose X-Forwarded-For names the client (canonical address texts).
  std::vector<std::string> trusted_proxies;
  // Connections held at once, in all and from one client address; 0: chosen by
  // fit_connection_caps below the descriptor limit.
  std::size_t max_connections = 0;
  std::size_t max_connections_per_address = 0;
  std::chrono::seconds read_timeout{15};
  std::chrono::seconds idle_timeout{60};
  PasswordCost password_cost;
  // The relay: where accounts without a base URL of their own reach their provider, which hosts
  // an account's base URL may name, and whether loopback and private addresses may be reached
  // (for a provider stand-in in tests; never in production).
  std::string relay_openai_url = "https://api.openai.com";
  std::string relay_anthropic_url = "https://api.anthropic.com";
  std::vector<std::string> relay_provider_hosts = {"api.openai.com", "api.anthropic.com"};
  bool relay_allow_private_targets = false;
  // Concurrent relay calls of one member; more are refused with 429.
  unsigned relay_calls_per_member = 16;
  // Output tokens reserved against budgets for a relay call that names no output limit.
  std::int64_t relay_reserved_output_tokens = 32768;
  // How long the team event log keeps an event.
  std::chrono::seconds event_retention{365LL * 86400};

  bool tls() const { return !tls_cert.empty(); }
  bool metrics() const { return !metrics_host.empty(); }
  // Public URL without a trailing slash.
  std::string public_base() const;
  // The key file named, else one beside a SQLite database ("PATH.key"), else zemko-service.key
  // in the working directory.
  std::string key_path() const;
};

// Settings from the configuration file named by --config FILE (or ZEMKO_SERVICE_CONFIG), then
// from the environment (ZEMKO_SERVICE_<NAME>), then from --<name> VALUE flags: each source wins
// over the one before. The file has one "name = value" per line, names as the flags' without
// "--", and "#" comment lines. Throws std::invalid_argument with a message for a bad or unknown
// setting.
Settings load_settings(int argc, char** argv);

// Fills in the connection caps left unset for a process that may hold `descriptor_limit` open
// files, keeping room for the database, the log and the web files. Throws
// std::invalid_argument when the caps set do not fit below the limit.
void fit_connection_caps(Settings& settings, std::uint64_t descriptor_limit);

// The text of --help.
std::string usage();

}  // namespace zemko
