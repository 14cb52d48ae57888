// A request body through the JSON input layer as the handlers read it: every member name a
// handler reads, with every kind of reader, and the rows of arrays and nested objects read as
// inputs of their own (batch rows, usage records and their token counts). Whatever the layer
// accepts nests no deeper than its bound, so copying and writing it out cannot exhaust the stack.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "api/json_input.hpp"
#include "domain/failure.hpp"

namespace {

using zemko::Failure;
using zemko::api::JsonInput;

void expect(bool condition) {
  if (!condition) std::abort();
}

// The member names of every handler's body.
constexpr const char* member_names[] = {
    "email",
    "password",
    "display_name",
    "company_name",
    "invite_token",
    "invite_code",
    "current_password",
    "new_password",
    "fixed_password",
    "password_mode",
    "status",
    "role",
    "items",
    "name",
    "account",
    "aiType",
    "accountType",
    "platform",
    "usageScope",
    "autoRenew",
    "supportedDevTools",
    "expectedRevision",
    "pinned",
    "groupId",
    "aiAccountId",
    "userId",
    "records",
    "id",
    "occurredAt",
    "model",
    "tokens",
    "input",
    "cached",
    "cacheWrite",
    "output",
    "reasoning",
};
// Rows hold members of their own, and usage rows hold token counts: two levels below the body.
constexpr int deepest_read = 2;

void expect_refusal(const Failure& failure) {
  expect(failure.code() == "invalid_request" || failure.code() == "missing_param");
}

template <typename Read>
void attempt(Read read) {
  try {
    read();
  } catch (const Failure& failure) {
    expect_refusal(failure);
  }
}

// How deep arrays and objects nest in `value` (the value itself is one level), counted without
// recursion so that it holds on any value.
std::size_t nesting_of(const nlohmann::json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    deepest = std::max(deepest, depth);
    for (const nlohmann::json& child : *node) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

void read_all(const JsonInput& input, int level);

// Arrays and objects are read the way handlers read rows: each object as an input of its own.
void read_nested(const nlohmann::json& value, int level) {
  if (level >= deepest_read) return;
  if (value.is_object()) read_all(JsonInput(value), level + 1);
  if (!value.is_array()) return;
  for (const nlohmann::json& row : value) {
    if (row.is_object()) read_all(JsonInput(row), level + 1);
  }
}

void read_all(const JsonInput& input, int level) {
  for (const char* name : member_names) {
    attempt([&] { input.required_string(name); });
    attempt([&] { input.optional_string(name); });
    attempt([&] { input.required_bool(name); });
    attempt([&] { input.optional_bool(name); });
    attempt([&] { input.required_integer(name); });
    attempt([&] { expect(input.required_array(name).is_array()); });
    const nlohmann::json* member = input.member(name);
    expect(!member || input.has(name));
    if (!member) continue;
    attempt([&] {
      zemko::api::json_integer(*member);
      expect(member->is_number_integer());
    });
    read_nested(*member, level);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  try {
    expect(nesting_of(zemko::api::parse_json_body(body)) <= zemko::api::max_json_depth);
  } catch (const Failure& failure) {
    expect(failure.code() == "invalid_request");
  }
  try {
    read_all(JsonInput::parse(body), 0);
  } catch (const Failure& failure) {
    expect_refusal(failure);
  }
  return 0;
}
