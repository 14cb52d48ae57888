#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace zemko::launch {

using Json = nlohmann::ordered_json;

// The bounds of what the page may hand over: as the gateway's `PUT /control/relay` takes them.
inline constexpr std::size_t kRelayKeyLimit = 256;
inline constexpr std::size_t kServiceUrlLimit = 2048;
inline constexpr std::size_t kUserIdLimit = 128;
// The largest account id the service makes: the largest integer a JSON number holds exactly.
inline constexpr std::int64_t kLargestAccountId = 9'007'199'254'740'991;

// How the team uses an account: through the service's relay, or with the member's own credential.
enum class AccountKind { cloud_sync, local };
// Which API the tool speaks, and so which route of the gateway it is given.
enum class Family { openai, anthropic };
// What the terminal runs.
enum class Tool { claude, codex, shell };

const char* kind_name(AccountKind kind);
const char* family_name(Family family);
const char* tool_name(Tool tool);

// A launch command's arguments that are not what it takes; the message names the key.
struct InvalidLaunchArgument : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

struct HandOverArguments {
  std::string user;
  std::string relay_key;
  std::string service_url;
};

struct PrepareArguments {
  std::int64_t account = 0;
  AccountKind kind = AccountKind::local;
  Family family = Family::openai;
};

struct TerminalArguments {
  std::int64_t account = 0;
  Tool tool = Tool::shell;
};

// The arguments of `relay_hand_over`, `launch_prepare`, `local_key_revoke` (an account id) and
// `launch_terminal`, read from the page's argument object. Throw InvalidLaunchArgument.
HandOverArguments hand_over_arguments(const Json& args);
PrepareArguments prepare_arguments(const Json& args);
std::int64_t account_argument(const Json& args);
TerminalArguments terminal_arguments(const Json& args);

}  // namespace zemko::launch
