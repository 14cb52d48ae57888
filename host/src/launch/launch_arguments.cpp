#include "launch/launch_arguments.h"

#include <algorithm>
#include <string_view>

namespace zemko::launch {
namespace {

[[noreturn]] void refuse(const char* key, const char* expected) {
  throw InvalidLaunchArgument(std::string("invalid args `") + key + "`: expected " + expected);
}

const Json& member(const Json& args, const char* key) {
  auto found = args.find(key);
  if (found == args.end())
    throw InvalidLaunchArgument(std::string("invalid args `") + key + "`: missing required key " +
                                key);
  return *found;
}

// 1 to `limit` visible ASCII characters: no space, control or non-ASCII byte.
std::string visible_text(const Json& args, const char* key, std::size_t limit,
                         const char* expected) {
  const Json& value = member(args, key);
  if (!value.is_string()) refuse(key, expected);
  const auto& text = value.get_ref<const std::string&>();
  const bool visible =
      std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 127; });
  if (text.empty() || text.size() > limit || !visible) refuse(key, expected);
  return text;
}

// One of `names`, by its position.
template <std::size_t N>
std::size_t choice(const Json& args, const char* key, const char* const (&names)[N],
                   const char* expected) {
  const Json& value = member(args, key);
  if (value.is_string()) {
    for (std::size_t i = 0; i < N; ++i)
      if (value.get_ref<const std::string&>() == names[i]) return i;
  }
  refuse(key, expected);
}

constexpr const char* kKinds[] = {"CLOUD_SYNC", "LOCAL"};
constexpr const char* kFamilies[] = {"openai", "anthropic"};
constexpr const char* kTools[] = {"claude", "codex", "shell"};

}  // namespace

const char* kind_name(AccountKind kind) { return kKinds[static_cast<int>(kind)]; }
const char* family_name(Family family) { return kFamilies[static_cast<int>(family)]; }
const char* tool_name(Tool tool) { return kTools[static_cast<int>(tool)]; }

HandOverArguments hand_over_arguments(const Json& args) {
  HandOverArguments read;
  read.user = visible_text(args, "user", kUserIdLimit, "a user id of 1 to 128 characters");
  read.relay_key =
      visible_text(args, "relayKey", kRelayKeyLimit, "1 to 256 visible ASCII characters");
  read.service_url = visible_text(args, "serviceUrl", kServiceUrlLimit,
                                  "an http:// or https:// address of at most 2048 characters");
  if (!read.service_url.starts_with("http://") && !read.service_url.starts_with("https://"))
    refuse("serviceUrl", "an http:// or https:// address of at most 2048 characters");
  return read;
}

std::int64_t account_argument(const Json& args) {
  const Json& value = member(args, "accountId");
  const bool in_range =
      value.is_number_integer() &&
      (value.is_number_unsigned()
           ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(kLargestAccountId)
           : value.get<std::int64_t>() <= kLargestAccountId) &&
      value.get<std::int64_t>() >= 1;
  if (!in_range) refuse("accountId", "an account id from 1 to 9007199254740991");
  return value.get<std::int64_t>();
}

PrepareArguments prepare_arguments(const Json& args) {
  PrepareArguments read;
  read.account = account_argument(args);
  read.kind = static_cast<AccountKind>(choice(args, "kind", kKinds, "CLOUD_SYNC or LOCAL"));
  read.family = static_cast<Family>(choice(args, "family", kFamilies, "openai or anthropic"));
  return read;
}

TerminalArguments terminal_arguments(const Json& args) {
  TerminalArguments read;
  read.account = account_argument(args);
  read.tool = static_cast<Tool>(choice(args, "tool", kTools, "claude, codex or shell"));
  return read;
}

}  // namespace zemko::launch
