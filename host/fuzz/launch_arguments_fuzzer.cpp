// Argument text of the launch commands as a page hands it to the bridge: each reader either
// refuses it with InvalidLaunchArgument or gives values inside the bounds the gateway takes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge_arguments/bridge_arguments.h"
#include "launch/launch_arguments.h"

namespace {

using namespace zemko::launch;

void expect(bool condition) {
  if (!condition) std::abort();
}

bool visible(const std::string& text, std::size_t limit) {
  return !text.empty() && text.size() <= limit &&
         std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 127; });
}

bool is_account(std::int64_t account) { return account >= 1 && account <= kLargestAccountId; }

// Runs `read` and checks what it gives; a refusal is a fine outcome.
template <typename Read, typename Check>
void read_and_check(Read read, Check check) {
  try {
    check(read());
  } catch (const InvalidLaunchArgument&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto args = zemko::read_call_arguments(text);
  if (!args) return 0;
  read_and_check(
      [&] { return hand_over_arguments(*args); },
      [](const HandOverArguments& read) {
        expect(visible(read.user, kUserIdLimit));
        expect(visible(read.relay_key, kRelayKeyLimit));
        expect(visible(read.service_url, kServiceUrlLimit));
        expect(read.service_url.starts_with("http://") || read.service_url.starts_with("https://"));
      });
  read_and_check([&] { return prepare_arguments(*args); },
                 [](const PrepareArguments& read) {
                   expect(is_account(read.account));
                   expect(read.kind == AccountKind::cloud_sync || read.kind == AccountKind::local);
                   expect(read.family == Family::openai || read.family == Family::anthropic);
                 });
  read_and_check(
      [&] { return terminal_arguments(*args); },
      [](const TerminalArguments& read) {
        expect(is_account(read.account));
        expect(read.tool == Tool::claude || read.tool == Tool::codex || read.tool == Tool::shell);
      });
  read_and_check([&] { return account_argument(*args); },
                 [](std::int64_t account) { expect(is_account(account)); });
  return 0;
}
