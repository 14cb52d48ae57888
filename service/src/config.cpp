/*
 * Builds the service's settings from defaults, then an optional configuration file, then
 * environment variables, then command-line flags, a later source replacing what an earlier one
 * set. One table of options drives all three sources and the help text: an entry pairs a name with
 * a function that parses a value and writes it into the settings. Rules that span several settings
 * are checked once every source has been applied. The connection caps are settled in a separate
 * call that needs the process's descriptor limit and takes zero as not set.
 */
#include "config.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "http/client_address.hpp"

namespace zemko {
namespace {

// One setting. The same `name` serves in the file, as a flag after "--" and, converted, as an
// environment variable. `apply` gets the raw text and throws std::invalid_argument to refuse it;
// the callers add where the value came from.
struct Option {
  std::string_view name;
  std::string_view help;
  std::function<void(Settings&, const std::string&)> apply;
};

// A refusal of a setting's value, in the one form every refusal at start has: the setting, the
// value, what is wrong with it and what to do.
std::invalid_argument refusal(std::string_view name, const std::string& value,
                              const std::string& problem, std::string_view remedy) {
  return std::invalid_argument(std::string(name) + " = " + value + ": " + problem + " (" +
                               std::string(remedy) + ")");
}

// Returns nothing for text that is not entirely digits, leaving the wording of the refusal to the
// caller. The cast matters because `isdigit` is undefined for a negative `char`.
std::optional<unsigned long long> parsed_number(const std::string& value) {
  // stoull would take a sign or leading spaces.
  if (value.empty() || !std::isdigit(static_cast<unsigned char>(value.front()))) return {};
  try {
    std::size_t used = 0;
    const unsigned long long parsed = std::stoull(value, &used);
    // `stoull` stops at the first character that is no digit, so for "80a" it uses 2 of 3
    // characters and the value is refused instead of read as 80.
    if (used == value.size()) return parsed;
  } catch (const std::exception&) {
    // Not a number, or beyond 64 bits.
  }
  return {};
}

unsigned long long number(const std::string& value, std::string_view name) {
  const auto parsed = parsed_number(value);
  if (!parsed) throw refusal(name, value, "not a whole number", "give a whole number");
  return *parsed;
}

// "HOST:PORT" with an IP address for HOST, an IPv6 one maybe in brackets; names are not looked
// up, since a name may stand for several addresses or none.
std::pair<std::string, unsigned short> host_port(const std::string& value, std::string_view name) {
  constexpr std::string_view example = "such as 127.0.0.1:8787, [::1]:8787 or [::]:8787";
  // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:8787"
  // splits into "[::1]" and "8787".
  const auto colon = value.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    throw refusal(name, value, "not HOST:PORT",
                  "give an IP address and a port, " + std::string(example));
  }
  const std::string host = value.substr(0, colon);
  const auto port = parsed_number(value.substr(colon + 1));
  if (!port || *port > 65535) {
    throw refusal(name, value, "the port is not a number from 0 to 65535",
                  "give a port, " + std::string(example) + "; 0 picks a free one");
  }
  // The brackets come off only for the address check; the returned host keeps them as typed. The
  // size test keeps "[]" from counting as a bracketed address.
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  if (http::canonical_address(bracketed ? host.substr(1, host.size() - 2) : host).empty()) {
    throw refusal(name, value, host + " is not an IP address",
                  "names are not looked up: give an address, " + std::string(example));
  }
  return {host, static_cast<unsigned short>(*port)};
}

void apply_listen(Settings& settings, const std::string& value) {
  std::tie(settings.listen_host, settings.listen_port) = host_port(value, "listen");
}

void apply_metrics_listen(Settings& settings, const std::string& value) {
  // An empty value clears the host, so a later source can undo an address that an earlier one set.
  if (value.empty()) {
    settings.metrics_host.clear();
    return;
  }
  std::tie(settings.metrics_host, settings.metrics_port) = host_port(value, "metrics-listen");
}

// Empty items are dropped, so "a,,b" gives two items and an empty value an empty list. Spaces are
// not trimmed and stay part of their item.
std::vector<std::string> split_list(const std::string& value) {
  std::vector<std::string> items;
  std::stringstream stream(value);
  for (std::string item; std::getline(stream, item, ',');) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

std::vector<std::string> addresses(const std::string& value) {
  std::vector<std::string> canonical;
  for (const std::string& item : split_list(value)) {
    // The canonical form is stored, not the text as typed. An empty result means that the item is
    // no IP address, and one such item refuses the whole list.
    canonical.push_back(http::canonical_address(item));
    if (canonical.back().empty()) {
      throw refusal("trusted-proxies", value, item + " is not an IP address",
                    "list the proxies' IP addresses, comma-separated, such as 127.0.0.1");
    }
  }
  return canonical;
}

// Only the exact lower-case words count, so a value such as "true" stops the start and is not read
// as no.
bool yes_no(const std::string& value, std::string_view name) {
  if (value != "yes" && value != "no") {
    throw std::invalid_argument("--" + std::string(name) + " is yes or no");
  }
  return value == "yes";
}

void apply_registration(Settings& settings, const std::string& value) {
  if (value != "open" && value != "invite-only") {
    throw refusal("registration", value, "neither open nor invite-only",
                  "give open or invite-only");
  }
  settings.open_registration = value == "open";
}

// The table is built at the first call and lives until the program ends, so the references that
// `find_option` returns stay valid. The "config" entry does nothing when applied, because
// `load_settings` has read the file by then; it is listed so that the flag and the variable are
// known and appear in the help.
const std::vector<Option>& options() {
  static const std::vector<Option> all = {
      {"listen", "HOST:PORT to listen on (default 127.0.0.1:8787; port 0 picks a free one)",
       apply_listen},
      {"config", "file of settings read at start, one \"name = value\" a line",
       [](Settings&, const std::string&) {}},
      {"metrics-listen",
       "HOST:PORT where GET /metrics answers in the Prometheus text format (default off)",
       apply_metrics_listen},
      {"db", "database: sqlite:PATH or postgresql://USER@HOST:PORT/DATABASE",
       [](Settings& s, const std::string& v) { s.database = v; }},
      {"key-file",
       "master key file sealing the credentials (default: the SQLite database's path + .key, "
       "else zemko-service.key); created 0600 when missing; back it up apart from the database",
       [](Settings& s, const std::string& v) { s.key_file = v; }},
      {"cors-origins", "comma-separated allowed origins",
       [](Settings& s, const std::string& v) { s.cors_origins = split_list(v); }},
      {"registration", "open (default) or invite-only", apply_registration},
      {"public-url", "base URL of invitation links (default: the listen address)",
       [](Settings& s, const std::string& v) { s.public_url = v; }},
      {"web-root", "folder of web files served at /",
       [](Settings& s, const std::string& v) { s.web_root = v; }},
      {"tls-cert", "PEM certificate chain; enables TLS",
       [](Settings& s, const std::string& v) { s.tls_cert = v; }},
      {"tls-key",
       "PEM private key (default with tls-cert: the systemd credential tls-key, when there is one)",
       [](Settings& s, const std::string& v) { s.tls_key = v; }},
      {"io-threads", "network threads (default 2)",
       [](Settings& s, const std::string& v) {
         // Zero is raised to one, as it is for the other counts of threads, connections and calls.
         s.io_threads = static_cast<unsigned>(std::max(1ULL, number(v, "io-threads")));
       }},
      {"workers", "request worker threads (default 8)",
       [](Settings& s, const std::string& v) {
         s.workers = static_cast<unsigned>(std::max(1ULL, number(v, "workers")));
       }},
      {"hash-threads",
       "password hashes at once (default 2); as many more may wait, the rest get 429",
       [](Settings& s, const std::string& v) {
         s.hash_threads = static_cast<unsigned>(std::max(1ULL, number(v, "hash-threads")));
       }},
      {"trusted-proxies",
       "comma-separated proxy addresses whose X-Forwarded-For names the client (default none)",
       [](Settings& s, const std::string& v) { s.trusted_proxies = addresses(v); }},
      {"max-connections",
       "connections held at once (default 4096, fewer when the descriptor limit is lower)",
       [](Settings& s, const std::string& v) {
         // An explicit zero must become one here, because `fit_connection_caps` reads zero as not
         // set and would put the default in its place.
         s.max_connections = std::max(1ULL, number(v, "max-connections"));
       }},
      {"max-connections-per-address",
       "connections held at once from one client address, an IPv6 /64 counting as one; trusted "
       "proxies count in the total only (default an eighth of --max-connections)",
       [](Settings& s, const std::string& v) {
         // Raised for the same reason: zero would be replaced by an eighth of the total.
         s.max_connections_per_address = std::max(1ULL, number(v, "max-connections-per-address"));
       }},
      {"read-timeout",
       "seconds to read one request, from its first byte (from the connection's start for a new "
       "one) (default 15)",
       [](Settings& s, const std::string& v) {
         s.read_timeout = std::chrono::seconds(number(v, "read-timeout"));
       }},
      {"idle-timeout", "seconds an idle keep-alive connection stays open (default 60)",
       [](Settings& s, const std::string& v) {
         s.idle_timeout = std::chrono::seconds(number(v, "idle-timeout"));
       }},
      {"relay-openai-url",
       "where the relay sends calls of OpenAI-style accounts without a base URL (default "
       "https://api.openai.com)",
       [](Settings& s, const std::string& v) { s.relay_openai_url = v; }},
      {"relay-anthropic-url",
       "where the relay sends calls of Anthropic accounts without a base URL (default "
       "https://api.anthropic.com)",
       [](Settings& s, const std::string& v) { s.relay_anthropic_url = v; }},
      {"relay-provider-hosts",
       "comma-separated host names that an account's base URL may name (default "
       "api.openai.com,api.anthropic.com)",
       [](Settings& s, const std::string& v) { s.relay_provider_hosts = split_list(v); }},
      {"relay-allow-private-targets",
       "yes: the relay may reach loopback and private addresses (for a provider stand-in in "
       "tests; default no)",
       [](Settings& s, const std::string& v) { s.relay_allow_private_targets = yes_no(v, "relay-allow-private-targets"); }},
      {"relay-calls-per-member", "relay calls of one member at once (default 16)",
       [](Settings& s, const std::string& v) {
         s.relay_calls_per_member =
             static_cast<unsigned>(std::max(1ULL, number(v, "relay-calls-per-member")));
       }},
      {"relay-reserved-output-tokens",
       "output tokens a relay call reserves against its budgets when it names no limit of its "
       "own (default 32768)",
       [](Settings& s, const std::string& v) {
         // Capped at 2^40 tokens before the cast, so the value always fits the signed type.
         s.relay_reserved_output_tokens = static_cast<std::int64_t>(
             std::min(number(v, "relay-reserved-output-tokens"), 1ULL << 40));
       }},
      {"event-retention-days", "days the team event log keeps an event, 1 to 36500 (default 365)",
       [](Settings& s, const std::string& v) {
         // The days are clamped before they are multiplied, so a huge number cannot overflow: the
         // longest time is 36500 × 86400 = 3153600000 seconds. Values outside the range are moved
         // to its nearest end, so 0 keeps events for one day.
         s.event_retention = std::chrono::seconds(
             std::clamp(number(v, "event-retention-days"), 1ULL, 36500ULL) * 86400);
       }},
      {"pwhash-ops", "argon2id passes (default 2)",
       [](Settings& s, const std::string& v) { s.password_cost.ops = number(v, "pwhash-ops"); }},
      {"pwhash-mem-kib", "argon2id memory in KiB (default 65536)",
       [](Settings& s, const std::string& v) {
         s.password_cost.mem_kib = number(v, "pwhash-mem-kib");
       }},
  };
  return all;
}

// For example, "key-file" becomes ZEMKO_SERVICE_KEY_FILE.
std::string environment_name(std::string_view option) {
  std::string name = "ZEMKO_SERVICE_";
  for (char c : option) name.push_back(c == '-' ? '_' : static_cast<char>(std::toupper(c)));
  return name;
}

constexpr std::string_view listed = "zemko-service --help lists the settings";

// Names must match exactly, and an unknown one throws, so a misspelt setting stops the start
// instead of leaving a default in force.
const Option& find_option(std::string_view name) {
  for (const Option& option : options()) {
    if (option.name == name) return option;
  }
  throw std::invalid_argument("unknown setting " + std::string(name) + " (" + std::string(listed) +
                              ")");
}

// The configuration file that the flags, else the environment, name; empty when none does.
std::string config_file(int argc, char** argv) {
  // Looked up ahead of the other settings, since the file has to be applied before the variables
  // and flags that override it.
  std::string file;
  if (const char* value = std::getenv(environment_name("config").c_str())) file = value;
  // The last --config wins. One at the very end without a value is passed over here and refused
  // later by `load_settings`.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--config") file = argv[++i];
  }
  return file;
}

std::string trimmed(const std::string& text) {
  // The carriage return is in the set so that a file with Windows line ends reads the same.
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

void apply_file(Settings& settings, const std::string& path) {
  constexpr std::string_view remedy = "name a file of settings that the service's user can read";
  // A folder opens as a file that reads as empty: it would start on defaults without a word.
  if (std::filesystem::is_directory(path)) throw refusal("config", path, "a folder", remedy);
  std::ifstream in(path);
  if (!in) {
    throw refusal("config", path, std::string("cannot be read: ") + std::strerror(errno), remedy);
  }
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    // Blank and comment lines count too, so the number in a message is the line's number in the
    // file.
    ++number;
    line = trimmed(line);
    // A "#" starts a comment only at the beginning of a line; after a value it is part of that
    // value.
    if (line.empty() || line.front() == '#') continue;
    // The first "=" separates name and value, so a value may contain more of them, as a URL with a
    // query does.
    const auto equals = line.find('=');
    const std::string where = path + ":" + std::to_string(number) + ": ";
    if (equals == std::string::npos) {
      throw std::invalid_argument(where + "expected name = value (a \"#\" starts a comment line)");
    }
    const std::string name = trimmed(line.substr(0, equals));
    const std::string value = trimmed(line.substr(equals + 1));
    // Refused outright, because the table's entry for "config" does nothing and the line would
    // otherwise be ignored without a word.
    if (name == "config") {
      throw std::invalid_argument(where + refusal(name, value,
                                                  "a file of settings cannot name another",
                                                  "put the settings in this file")
                                              .what());
    }
    // The refusal names the setting and the value; the file and line are put in front of it here.
    try {
      find_option(name).apply(settings, value);
    } catch (const std::invalid_argument& error) {
      throw std::invalid_argument(where + error.what());
    }
  }
}

// The TLS key that systemd passes as the credential "tls-key" (LoadCredential=), so that the key
// file itself may stay readable by root alone; empty when there is none.
std::string credential_tls_key() {
  const char* folder = std::getenv("CREDENTIALS_DIRECTORY");
  if (!folder || !*folder) return {};
  const std::filesystem::path key = std::filesystem::path(folder) / "tls-key";
  std::error_code error;
  // With the error code argument, a folder that cannot be examined counts as having no key, where
  // the other form would throw.
  return std::filesystem::exists(key, error) ? key.string() : "";
}

// TLS needs both a certificate and its key; the key may come from the credential.
void settle_tls_key(Settings& settings) {
  // A key that was set explicitly wins over the credential. The credential is looked up only when
  // there is a certificate, so passing one to a service without TLS is no error.
  if (!settings.tls_cert.empty() && settings.tls_key.empty()) {
    settings.tls_key = credential_tls_key();
  }
  if (settings.tls_cert.empty() && !settings.tls_key.empty()) {
    throw refusal("tls-key", settings.tls_key, "set without tls-cert",
                  "set tls-cert too, or neither");
  }
  if (!settings.tls_cert.empty() && settings.tls_key.empty()) {
    throw refusal("tls-cert", settings.tls_cert, "set without tls-key",
                  "set tls-key too, or pass the key as the systemd credential tls-key");
  }
}

}  // namespace

// Without a public URL the base is made from the listen address, with the scheme following whether
// TLS is on. Slashes at the end are removed, so a path that begins with one can be appended.
std::string Settings::public_base() const {
  std::string base = public_url.empty() ? (tls() ? "https://" : "http://") + listen_host + ":" +
                                              std::to_string(listen_port)
                                        : public_url;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

// An explicit file comes first. Otherwise the key lies beside a SQLite database, so
// "sqlite:data.db" gives "data.db.key"; with another database it is a fixed name in the working
// directory.
std::string Settings::key_path() const {
  constexpr std::string_view sqlite_prefix = "sqlite:";
  if (!key_file.empty()) return key_file;
  if (database.starts_with(sqlite_prefix)) return database.substr(sqlite_prefix.size()) + ".key";
  return "zemko-service.key";
}

// The order of the three passes is what sets the precedence, as each `apply` overwrites the field.
// A value refused in any pass stops the load, even when a later source would have replaced it.
Settings load_settings(int argc, char** argv) {
  Settings settings;
  const std::string file = config_file(argc, argv);
  if (!file.empty()) apply_file(settings, file);
  // This pass goes through the known options, so a variable with an unknown name goes unnoticed,
  // unlike an unknown name in the file or a flag. A variable that is set but empty is still
  // applied.
  for (const Option& option : options()) {
    const std::string variable = environment_name(option.name);
    if (const char* value = std::getenv(variable.c_str())) {
      try {
        option.apply(settings, value);
      } catch (const std::invalid_argument& error) {
        throw std::invalid_argument(variable + ": " + error.what());
      }
    }
  }
  // Flags come in pairs: the value is consumed by advancing `i`, so it may itself begin with "--".
  // A last flag with no value after it is refused.
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (!flag.starts_with("--") || i + 1 >= argc) {
      throw std::invalid_argument("expected --setting VALUE, got " + std::string(flag) + " (" +
                                  std::string(listed) + ")");
    }
    find_option(flag.substr(2)).apply(settings, argv[++i]);
  }
  // Has to follow all three passes, since the certificate and its key may come from different
  // sources.
  settle_tls_key(settings);
  // Sign-ins wait for their hashes on a worker each; the other requests keep the rest.
  if (settings.workers <= 2 * settings.hash_threads) {
    throw refusal("workers", std::to_string(settings.workers),
                  "must exceed twice hash-threads = " + std::to_string(settings.hash_threads),
                  "raise workers or lower hash-threads");
  }
  return settings;
}

// Fills in the caps left at zero and checks the total against the descriptor limit. It must run
// after `load_settings`, as it needs the final number of workers.
void fit_connection_caps(Settings& settings, std::uint64_t descriptor_limit) {
  constexpr std::size_t default_connections = 4096;
  // The database's connections (a few files each for SQLite), the listeners, the log, web files
  // being read, and the descriptors the libraries keep.
  const std::uint64_t reserved = 64 + 4 * std::uint64_t{settings.workers};
  const std::string limit = std::to_string(descriptor_limit) + " open files";
  const std::string advice = " (raise LimitNOFILE or ulimit -n)";
  // Must come before the subtraction below, which is unsigned and would wrap round to a huge room.
  if (descriptor_limit <= reserved) {
    throw std::invalid_argument("a limit of " + limit + " leaves no room for connections" + advice);
  }
  const std::uint64_t room = descriptor_limit - reserved;
  if (settings.max_connections == 0) {
    settings.max_connections = std::min<std::uint64_t>(default_connections, room);
  }
  // A total that was asked for is refused when it does not fit, not lowered; the default has been
  // cut to the room already and passes.
  if (settings.max_connections > room) {
    throw std::invalid_argument("max-connections = " + std::to_string(settings.max_connections) +
                                ": needs a limit of " +
                                std::to_string(settings.max_connections + reserved) +
                                " open files or more, not " + limit + advice);
  }
  // Taken from the final total, so this step comes last. At least one, because a total below 8
  // divides to zero and would admit nobody.
  if (settings.max_connections_per_address == 0) {
    settings.max_connections_per_address = std::max<std::size_t>(1, settings.max_connections / 8);
  }
}

// Made from the option table, so a setting added there appears in the help with its variable's
// name.
std::string usage() {
  std::string text = "usage: zemko-service [--option VALUE]...\n";
  for (const Option& option : options()) {
    text += "  --" + std::string(option.name) + "  " + std::string(option.help) + "  (env " +
            environment_name(option.name) + ")\n";
  }
  return text;
}

}  // namespace zemko
