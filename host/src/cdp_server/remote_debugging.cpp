/*
 * Decides whether the debug port opens and strips switches that would open one by another route.
 * The decision is computed from the arguments, a snapshot of the environment and the access code,
 * and only afterwards applied to the process, logged and, when on, followed by opening the port.
 * The variables are cleaned whatever the outcome, and this has to happen before the web engine
 * reads them. The host's own arguments are filtered separately by arguments_for_qt.
 */
#include "cdp_server/remote_debugging.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <system_error>
#include <thread>

#include "build_settings.h"
#include "cdp_server/debug_proxy.h"
#include "cdp_server/port_watcher.h"
#include "cdp_server/unicode_text.h"

namespace zemko::cdp {
namespace {

// The decision keeps only a view of its reason, so these texts must have static storage.
constexpr std::string_view kNoKeyReason = "未提供 debug key";
constexpr std::string_view kWrongKeyReason = "debug key 不匹配";
constexpr std::size_t kAccessCodeLength = 32;
constexpr auto kProbeTimeout = std::chrono::milliseconds(500);

// Switch names that make Chromium open a DevTools endpoint or admit a client to it.
constexpr std::array<std::string_view, 3> kRemoteSwitchNames = {
    "remote-debugging-port", "remote-debugging-pipe", "remote-allow-origins"};

// Matches by prefix so that "--remote-debugging-port=9222" is caught as well as the bare name;
// longer names with the same beginning are caught too.
bool has_remote_switch_prefix(std::string_view word, std::string_view dashes) {
  if (!word.starts_with(dashes)) return false;
  const std::string_view name = word.substr(dashes.size());
  return std::ranges::any_of(kRemoteSwitchNames,
                             [name](std::string_view prefix) { return name.starts_with(prefix); });
}

bool is_remote_debugging_switch(std::string_view word) {
  return has_remote_switch_prefix(word, "--");
}

// Chromium's command line on Linux takes switches after one dash as well as after two.
bool is_chromium_remote_switch(std::string_view word) {
  // Both spellings need their own test: taking one dash off "--remote-debugging-port" leaves
  // "-remote-debugging-port", which matches no name.
  return has_remote_switch_prefix(word, "--") || has_remote_switch_prefix(word, "-");
}

// Whether the switch takes its value from the next argument ("--remote-debugging-port 9222");
// the pipe switch takes none.
bool is_bare_remote_switch(std::string_view word) {
  // A word of dashes only, or an empty one, gives npos here; the minimum keeps substr in range and
  // leaves an empty name. The comparison below is exact, so "--remote-debugging-port=9222" is not
  // bare: its value is already attached.
  const std::size_t dashes = std::min(word.find_first_not_of('-'), word.size());
  const std::string_view name = word.substr(dashes);
  return (dashes == 1 || dashes == 2) &&
         (name == kRemoteSwitchNames[0] || name == kRemoteSwitchNames[2]);
}

// Splits the flag string the way Qt WebEngine does: at spaces, with double quotes grouping.
std::vector<std::string> split_like_qt(std::string_view value) {
  std::vector<std::string> args;
  std::string arg;
  bool quoted = false;
  // Tells an empty quoted argument from a run of spaces: "" yields an empty word, while two spaces
  // yield nothing. For example, --a="x y"  --b becomes the words --a=x y and --b. An unclosed
  // quote takes in the rest of the string.
  bool in_arg = false;
  for (const char c : value) {
    if (c == '"') {
      quoted = !quoted;
      in_arg = true;
    } else if (c == ' ' && !quoted) {
      if (in_arg) args.push_back(std::move(arg));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      arg.clear();
      in_arg = false;
    } else {
      arg += c;
      in_arg = true;
    }
  }
  if (in_arg) args.push_back(std::move(arg));
  return args;
}

std::string join_words(const std::vector<std::string>& words, bool quote_spaces) {
  std::string joined;
  for (const std::string& word : words) {
    if (!joined.empty()) joined += ' ';
    // Quotes the whole word, so --a=x y is written as "--a=x y" and split_like_qt reads it back as
    // one word.
    const bool quote = quote_spaces && word.find(' ') != std::string::npos;
    joined += quote ? '"' + word + '"' : word;
  }
  return joined;
}

// Returns nothing when no word is left, which apply_environment carries out as removing the
// variable instead of setting it to an empty string. Otherwise the words are rejoined with single
// spaces, whatever spacing the input had.
std::optional<std::string> without_remote_switches(std::vector<std::string> words,
                                                   bool (*is_remote)(std::string_view),
                                                   bool quote_spaces) {
  std::erase_if(words, [is_remote](const std::string& word) { return is_remote(word); });
  if (words.empty()) return std::nullopt;
  return join_words(words, quote_spaces);
}

std::optional<std::string> key_from_command_line(const std::vector<std::string>& args) {
  const std::string with_value = std::string(kDebugKeySwitch) + "=";
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The first bare switch settles the search: the next argument is the key whatever it looks
    // like, and a switch in last place gives none, which sends find_debug_key to the environment.
    // The "=" form with nothing after it is passed over and the search goes on.
    if (arg == kDebugKeySwitch) {
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
    if (arg.size() > with_value.size() && arg.starts_with(with_value)) {
      return arg.substr(with_value.size());
    }
  }
  return std::nullopt;
}

std::optional<std::string> key_from_environment(const Environment& env) {
  const auto entry = env.find(kDebugKeyVariable);
  if (entry == env.end() || !is_valid_utf8(entry->second)) return std::nullopt;
  const std::string_view trimmed = trim_unicode_whitespace(entry->second);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Lists a change for each variable that is handled, even when cleaning leaves its value as it was.
// A missing value means removal.
std::vector<EnvironmentChange> cleaned_environment(const Environment& env) {
  std::vector<EnvironmentChange> changes;
  if (env.contains(kQtRemoteDebuggingVariable)) {
    changes.push_back({std::string(kQtRemoteDebuggingVariable), std::nullopt});
  }
  if (const auto entry = env.find(kWebView2ArgumentsVariable);
      entry != env.end() && is_valid_utf8(entry->second)) {
    changes.push_back({entry->first, clean_browser_arguments(entry->second)});
  }
  // Qt reads this one whatever its bytes hold, so it is always cleaned.
  if (const auto entry = env.find(kQtChromiumFlagsVariable); entry != env.end()) {
    changes.push_back({entry->first, clean_chromium_flags(entry->second)});
  }
  return changes;
}

Environment read_process_environment() {
  Environment env;
  for (const std::string_view name : {kDebugKeyVariable, kWebView2ArgumentsVariable,
                                      kQtChromiumFlagsVariable, kQtRemoteDebuggingVariable}) {
    const std::string key(name);
    if (const char* value = std::getenv(key.c_str())) env.emplace(key, value);
  }
  return env;
}

void apply_environment(const std::vector<EnvironmentChange>& changes) {
  for (const EnvironmentChange& change : changes) {
    if (change.value) {
      ::setenv(change.name.c_str(), change.value->c_str(), 1);
    } else {
      ::unsetenv(change.name.c_str());
    }
  }
}

[[noreturn]] void fail(std::string_view what, const std::exception& error) {
  std::cerr << what << ": " << error.what() << std::endl;
  std::exit(EXIT_FAILURE);
}

// The debug port opens once the engine's endpoint answers, so that it relays from the start.
void start_port_watcher(std::shared_ptr<DebugProxy> proxy, int engine_port) {
  // The order matters, since each test runs only if the one before held: the engine must accept
  // connections, then the public port is bound, then a request through it must be answered. A
  // failed bind is tried again on the next attempt. The captured shared pointer keeps the proxy
  // alive until the watcher finishes, even if the caller drops its own. Each probe has its own 500
  // ms, so an attempt can take about a second before the pause.
  const auto ready = [proxy, engine_port] {
    return can_connect(engine_port, kProbeTimeout) && proxy->listen() &&
           answers_discovery(kDebugPort, kProbeTimeout);
  };
  try {
    std::thread([ready] { watch_port(PortWatch{.port = kDebugPort}, ready, std::cout); }).detach();
  } catch (const std::system_error& error) {
    fail("failed to spawn thread", error);
  }
}

// The engine's port is chosen first because the browser arguments, the proxy and the watcher must
// all use the same number. Failing to get a port or a thread ends the process.
RemoteDebugging open_debug_port() {
  int engine_port = 0;
  try {
    engine_port = free_loopback_port();
  } catch (const std::system_error& error) {
    fail("failed to find a free loopback port", error);
  }
  RemoteDebugging debugging{remote_debugging_arguments(engine_port), nullptr};
  try {
    debugging.proxy = std::make_shared<DebugProxy>(kDebugPort, engine_port);
  } catch (const std::system_error& error) {
    fail("failed to spawn thread", error);
  }
  start_port_watcher(debugging.proxy, engine_port);
  return debugging;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // The casts are needed because tolower is undefined for negative char values; sequences of
  // different length compare unequal.
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::optional<std::string> find_debug_key(const std::vector<std::string>& args,
                                          const Environment& env) {
  // A key on the command line wins even if it is wrong; the environment is then not consulted.
  if (auto key = key_from_command_line(args)) return key;
  return key_from_environment(env);
}

bool debug_key_matches(std::string_view key, std::string_view access_code) {
  // Lengths are public; only the contents are compared without an early exit.
  if (key.size() != kAccessCodeLength || access_code.size() != kAccessCodeLength) return false;
  // Collects the differing bits of all 32 positions: 'a' against 'b' adds 3, and a bit once set is
  // never cleared. The length check above also keeps the indexing in range, and an access code of
  // another length matches no key.
  unsigned difference = 0;
  for (std::size_t i = 0; i < kAccessCodeLength; ++i) {
    difference |= static_cast<unsigned char>(key[i]) ^ static_cast<unsigned char>(access_code[i]);
  }
  return difference == 0;
}

std::optional<std::string> clean_browser_arguments(std::string_view value) {
  // No quoting is needed on rejoining, as words split at whitespace contain no spaces.
  return without_remote_switches(split_at_unicode_whitespace(value), is_remote_debugging_switch,
                                 false);
}

std::optional<std::string> clean_chromium_flags(std::string_view value) {
  return without_remote_switches(split_like_qt(value), is_chromium_remote_switch, true);
}

RemoteDebuggingDecision decide_remote_debugging(const std::vector<std::string>& args,
                                                const Environment& env,
                                                std::string_view access_code) {
  RemoteDebuggingDecision decision;
  const std::optional<std::string> key = find_debug_key(args, env);
  if (!key) {
    decision.reason = kNoKeyReason;
  } else if (debug_key_matches(*key, access_code)) {
    decision.on = true;
  } else {
    decision.reason = kWrongKeyReason;
  }
  // Done for all three outcomes: even when debugging is on, the engine's port should come from
  // remote_debugging_arguments and not from an inherited variable.
  decision.environment = cleaned_environment(env);
  return decision;
}

std::string decision_line(const RemoteDebuggingDecision& decision) {
  if (!decision.on) return "[remote-debug] " + std::string(decision.reason) + "，调试端口保持关闭";
  const std::string port = std::to_string(kDebugPort);
  return "[remote-debug] 调试模式已开启：WebView2 原生 CDP，发现端点 http://127.0.0.1:" + port +
         "/json/version（页面 ws 地址经 /json/list 获取）";
}

// The two ports play different parts: the engine listens on `engine_port`, but the allowed origins
// name the public port, matching the two origins that refusal_reason accepts.
std::string remote_debugging_arguments(int engine_port) {
  const std::string port = std::to_string(kDebugPort);
  return "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
         "--autoplay-policy=no-user-gesture-required --remote-debugging-port=" +
         std::to_string(engine_port) + " --remote-allow-origins=http://127.0.0.1:" + port +
         ",http://localhost:" + port;
}

RemoteDebugging take_remote_debugging_decision(const std::vector<std::string>& args) {
  const RemoteDebuggingDecision decision =
      decide_remote_debugging(args, read_process_environment(), build_settings::kDebugAccessCode);
  // Comes before open_debug_port starts threads, because setenv and unsetenv are not safe while
  // another thread reads the environment.
  apply_environment(decision.environment);
  (decision.on ? std::cout : std::cerr) << decision_line(decision) << std::endl;
  if (!decision.on) return {};
  return open_debug_port();
}

// The program path at index 0 is always kept. With "app --remote-debugging-port 9222 -x" the bare
// switch also skips its value, leaving "app -x"; in last place the extra step simply ends the
// loop. The --webEngineArgs marker is dropped along with all that follows it.
std::vector<std::string> arguments_for_qt(const std::vector<std::string>& args) {
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Qt WebEngine hands everything after this marker to Chromium.
    if (i > 0 && equals_ignoring_case(arg, "--webEngineArgs")) break;
    if (i > 0 && is_chromium_remote_switch(arg)) {
      if (is_bare_remote_switch(arg)) ++i;
      continue;
    }
    kept.push_back(arg);
  }
  return kept;
}

}  // namespace zemko::cdp
