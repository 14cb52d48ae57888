// Any bytes through the rules for names and addresses, as a request's texts and query values reach
// them: a text is refused only with the refusal its rule names, whatever is kept is what a
// database stores as given, and an address's key is a fixed point, so that an address found
// once under a key is found again under the same one.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "domain/failure.hpp"
#include "domain/text_rules.hpp"

namespace {

using zemko::Failure;

void expect(bool condition) {
  if (!condition) std::abort();
}

template <typename Check>
void attempt(Check check, const char* refusal_a, const char* refusal_b = "") {
  try {
    check();
  } catch (const Failure& failure) {
    expect(failure.code() == refusal_a || failure.code() == refusal_b);
  }
}

// Kept names are storable: UTF-8 without NUL or any other control character.
void expect_plain(const std::string& name) {
  expect(zemko::is_utf8(name) && !zemko::has_control_char(name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool utf8 = zemko::is_utf8(text);
  expect(utf8 || zemko::has_control_char(text));
  expect(text.find('\0') == std::string::npos || zemko::has_control_char(text));
  attempt([&] { expect_plain(zemko::checked_display_name(text)); }, "display_name_too_long",
          "invalid_request");
  attempt([&] { expect_plain(zemko::checked_company_name(text)); }, "invalid_request");
  // Addresses come from JSON text, which is UTF-8 by the time the rules see it.
  if (!utf8) return 0;
  attempt(
      [&] {
        const std::string address = zemko::checked_email(text);
        expect(!zemko::has_lookalike_char(address) && !zemko::has_invisible_char(address));
      },
      "invalid_email");
  attempt(
      [&] {
        const std::string key = zemko::sign_in_key(text);
        expect(zemko::is_utf8(key) && zemko::email_key(key) == key);
      },
      "invalid_email");
  return 0;
}
