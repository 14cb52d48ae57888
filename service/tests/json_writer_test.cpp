// The lists' answers are written as text directly; they must be the bytes nlohmann writes for the
// same records, as every other answer is.
#include "http/json_writer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/ai_views.hpp"
#include "api/views.hpp"

namespace zemko::test {
namespace {

// -1 gives compact text, and false leaves characters outside ASCII as they are instead of escaping
// them. With `replace`, invalid UTF-8 becomes U+FFFD, where the default handler would throw.
std::string nlohmann_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The writer appends to the string it was given, so `out` holds the whole value once the statement
// ends.
std::string written(std::string_view text) {
  std::string out;
  http::JsonWriter(out).value(text);
  return out;
}

// `text` is a std::string so that it can hold a NUL. `name` becomes part of the test's name and so
// must be alphanumeric.
struct Text {
  const char* name;
  std::string text;
};

class JsonWriterText : public ::testing::TestWithParam<Text> {};

TEST_P(JsonWriterText, IsWrittenAsNlohmannWritesIt) {
  EXPECT_EQ(written(GetParam().text), nlohmann_text(GetParam().text));
}

// The explicit length 4 keeps the NUL and the x after it, which a plain literal would cut off. The
// last six texts are broken UTF-8, where the writer must put as many replacement characters as
// nlohmann does.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonWriterText,
    ::testing::Values(Text{"Empty", ""}, Text{"Plain", "Member 7"},
                      Text{"QuotesAndBackslashes", R"(say "hi" \ bye\)"},
                      Text{"ShortEscapes", "a\bb\fc\nd\re\tf"},
                      Text{"OtherControlCharacters", std::string("\x01\x1f\0x", 4)},
                      Text{"Delete", "\x7f"}, Text{"Chinese", "成员名称"},
                      Text{"FourByteCharacter", "\xf0\x9f\x94\x91 key"},
                      Text{"StrayContinuationByte", "a\x80z"}, Text{"InvalidByte", "\xff"},
                      Text{"TruncatedSequence", "\xe6\x88"},
                      Text{"OverlongSlash", "\xc0\xaf"},
                      Text{"Surrogate", "\xed\xa0\x80"},
                      Text{"AboveUnicode", "\xf4\x90\x80\x80"}),
    [](const ::testing::TestParamInfo<Text>& info) { return std::string(info.param.name); });

// Both sides use the same field template, once with the text writer and once with the object
// builder, so this compares how fields are written and not which ones are chosen. Callers name T,
// as it cannot be deduced from a braced list.
template <typename T, typename Writer, typename Builder>
void expect_same_page(const std::vector<T>& items, Writer writer_fields, Builder builder_fields) {
  PageOf<T> page;
  page.items = items;
  // The total, page, page count and size all differ, so a mix-up between them changes the text.
  page.total = 41;
  page.page = 3;
  page.total_pages = 5;
  nlohmann::json expected_items = nlohmann::json::array();
  for (const T& item : items) expected_items.push_back(api::object_json(item, builder_fields));
  // nlohmann::json sorts its keys, so the order here is irrelevant, but the writer has to emit
  // items, page, size, total and totalPages in just that order.
  const nlohmann::json expected = {{"items", expected_items}, {"total", 41},
                                   {"totalPages", 5},         {"page", 3},
                                   {"size", 10}};
  EXPECT_EQ(api::paged_response(page, 10, writer_fields).body, nlohmann_text(expected));
}

TEST(JsonWriterPages, MembersAreWrittenAsNlohmannWritesThem) {
  User owner;
  owner.id = 1;
  owner.email = "owner@example.com";
  owner.display_name = "The \"Owner\"";
  owner.role = Role::owner;
  owner.status = "active";
  owner.created_at = 1700000000;
  owner.last_login_at = 1700000100;
  User member = owner;
  member.id = 2;
  member.display_name = "成员\n";
  member.role = Role::member;
  member.status = "disabled";
  member.last_login_at.reset();
  // One with a budget partly used, one with none.
  const Member with_budget{owner, TokenBudget{202701, 1000, 300, 200}};
  const Member without_budget{member, TokenBudget{202612, std::nullopt, 50, 0}};
  expect_same_page<Member>({with_budget, without_budget}, api::member_fields<http::JsonWriter>,
                           api::member_fields<api::JsonObjectBuilder>);
  expect_same_page<Member>({}, api::member_fields<http::JsonWriter>,
                           api::member_fields<api::JsonObjectBuilder>);
}

TEST(JsonWriterPages, AiAccountsGroupsAndBindsAreWrittenAsNlohmannWritesThem) {
  AiAccount bare;
  bare.id = 7;
  bare.fields.name = "Team key";
  bare.fields.account = "team@provider.example";
  bare.fields.ai_type = "codex";
  bare.fields.account_type = "SELF_BUILT";
  bare.fields.usage_scope = "TEAM";
  bare.budget.month = 202701;
  AiAccount full = bare;
  full.id = 8;
  full.fields.platform = "web\\app";
  full.fields.dev_tools = {"WEB", "CLI"};
  full.fields.auto_renew = true;
  full.pinned = true;
  full.trashed = true;
  full.group_id = 3;
  full.last_launched_at = 1700000200;
  full.budget = TokenBudget{202701, 5000, 7000, 0};
  expect_same_page<AiAccount>({bare, full}, api::ai_account_fields<http::JsonWriter>,
                              api::ai_account_fields<api::JsonObjectBuilder>);

  AiAccountGroup group;
  group.id = 3;
  group.name = "Ops\t1";
  group.account_count = 12;
  expect_same_page<AiAccountGroup>({group}, api::group_fields<http::JsonWriter>,
                                   api::group_fields<api::JsonObjectBuilder>);

  AiAccountBind bind;
  bind.id = 4;
  bind.ai_account_id = 8;
  bind.user_id = 2;
  bind.user_email = "member@example.com";
  expect_same_page<AiAccountBind>({bind}, api::bind_fields<http::JsonWriter>,
                                  api::bind_fields<api::JsonObjectBuilder>);
}

}  // namespace
}  // namespace zemko::test
