// CSV cells of the event export: quoted, and never read as a formula by a spreadsheet.
#include <gtest/gtest.h>

#include "api/event_views.hpp"

namespace zemko::api {
namespace {

// A cell that starts with =, +, -, @, a tab or a carriage return gets an apostrophe inside its
// quotes: -1 becomes "'-1". The same sign further in changes nothing, so a=b stays a=b, and line
// breaks are kept.
TEST(EventCsv, CellsThatLookLikeFormulasStayText) {
  struct Case {
    std::string name;
    std::string text;
    std::string cell;
  };
  const std::vector<Case> cases = {
      {"plain", "Production key", "\"Production key\""},
      {"empty", "", "\"\""},
      {"quotes doubled", "say \"hi\"", "\"say \"\"hi\"\"\""},
      {"equals", "=1+1", "\"'=1+1\""},
      {"plus", "+1", "\"'+1\""},
      {"minus", "-1", "\"'-1\""},
      {"at", "@SUM(A1)", "\"'@SUM(A1)\""},
      {"tab", "\tx", "\"'\tx\""},
      {"carriage return", "\rx", "\"'\rx\""},
      {"formula sign inside", "a=b", "\"a=b\""},
      {"newline kept inside the quotes", "a\nb", "\"a\nb\""},
  };
  for (const Case& c : cases) EXPECT_EQ(csv_cell(c.text), c.cell) << c.name;
}

TEST(EventCsv, OneLinePerEventWithEveryColumn) {
  Event event;
  event.id = 7;
  event.action = "access_granted";
  event.actor_name = "Alice";
  event.target = EventTarget{"ai_account", 3, "=cmd"};
  event.subject = EventSubject{4, "Bob"};
  event.changes = {FieldChange{"name", std::nullopt, "x"}};
  const std::string line = event_csv_line(event);
  EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
  // The commas around the cell show that the apostrophe form is the whole cell and not part of
  // one.
  EXPECT_NE(line.find(",\"'=cmd\","), std::string::npos) << line;
  EXPECT_NE(line.find(R"("[{""field"":""name"",""new"":""x"",""old"":null}]")"), std::string::npos)
      << line;
  const auto commas = [](const std::string& text) {
    return std::count(text.begin(), text.end(), ',');
  };
  // Sixteen columns need 15 separators. The changes cell is JSON with three members, which adds
  // two commas, so the line has 17.
  EXPECT_EQ(commas(event_csv_header()), 15);
  EXPECT_EQ(commas(line), 15 + 2) << "two commas inside the changes cell";
}

}  // namespace
}  // namespace zemko::api
