#pragma once

#include <cstdint>
#include <string_view>

namespace zemko::relay {

// What a relayed call may cost at most, reserved against its budgets before it goes upstream:
// its body's size in bytes for its input (a token of text is at least one byte), plus the
// largest output it allows (`max_tokens`, `max_completion_tokens` or `max_output_tokens` at the
// body's top level), or `default_output` when it names none. Reads the body as a stream of JSON
// events, never as a tree; a body that is not JSON counts with `default_output`.
std::int64_t estimate_tokens(std::string_view body, std::int64_t default_output);

}  // namespace zemko::relay
