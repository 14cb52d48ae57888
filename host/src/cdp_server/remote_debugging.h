#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemko::cdp {

class DebugProxy;

inline constexpr int kDebugPort = 9222;

inline constexpr std::string_view kDebugKeySwitch = "--zemko-debug-key";
inline constexpr std::string_view kDebugKeyVariable = "ZEMKO_DEBUG_KEY";
inline constexpr std::string_view kWebView2ArgumentsVariable =
    "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr std::string_view kQtChromiumFlagsVariable = "QTWEBENGINE_CHROMIUM_FLAGS";
inline constexpr std::string_view kQtRemoteDebuggingVariable = "QTWEBENGINE_REMOTE_DEBUGGING";

// The environment variables the decision reads, by name.
using Environment = std::map<std::string, std::string, std::less<>>;

// A change to the process environment: a new value, or removal when `value` is empty.
struct EnvironmentChange {
  std::string name;
  std::optional<std::string> value;
  bool operator==(const EnvironmentChange&) const = default;
};

struct RemoteDebuggingDecision {
  bool on = false;
  std::string_view reason;  // why the port stays closed; empty when on
  std::vector<EnvironmentChange> environment;
};

// The debug key from the command line (first matching argument after the program path), else
// from the environment, trimmed; none when neither gives one.
std::optional<std::string> find_debug_key(const std::vector<std::string>& args,
                                          const Environment& env);

// Whether `key` equals `access_code`, in time that does not depend on where they differ.
bool debug_key_matches(std::string_view key, std::string_view access_code);

// The browser-argument string without remote-debugging switches; none when nothing remains.
std::optional<std::string> clean_browser_arguments(std::string_view value);

// As above, also catching the single-dash spelling that Chromium accepts on Linux.
std::optional<std::string> clean_chromium_flags(std::string_view value);

// The decision and the environment changes it needs, without touching the process.
RemoteDebuggingDecision decide_remote_debugging(const std::vector<std::string>& args,
                                                const Environment& env,
                                                std::string_view access_code);

// The line that reports the decision: standard output when on, standard error when off.
std::string decision_line(const RemoteDebuggingDecision& decision);

// Browser arguments that make the web view open its endpoint on 127.0.0.1 at `engine_port`,
// a private port that only the debug port's relay is meant to use.
std::string remote_debugging_arguments(int engine_port);

// The debug port of a running host: none of it when the switch is off.
struct RemoteDebugging {
  std::optional<std::string> browser_arguments;  // for the main window's web view
  std::shared_ptr<DebugProxy> proxy;             // serves the debug port while it lives
};

// Decides once, from the command line (program path first) and the environment, whether the
// debug port opens; cleans the browser-argument variables, logs the outcome and, when on,
// starts the relay and the port watcher.
RemoteDebugging take_remote_debugging_decision(const std::vector<std::string>& args);

// The host's command line as handed to Qt: without switches that would open a debug port.
std::vector<std::string> arguments_for_qt(const std::vector<std::string>& args);

}  // namespace zemko::cdp
