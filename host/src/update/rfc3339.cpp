/*
 * Checks a date-time in one pass from left to right without building a date value. rfc3339_problem
 * drives a Cursor through the fields and separators; the Cursor keeps the first problem, after
 * which its reading methods do nothing. That is why the steps can follow one another without a
 * test after each, and why the result is simply the remembered problem.
 */
#include "update/rfc3339.h"

namespace zemko::update {
namespace {

// Reads fixed-width digit fields from left to right and remembers the first problem.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // Needs exactly `count` digits and builds the number as it goes: "2024" passes through 2, 20 and
  // 202. After a problem, old or new, it returns 0, so a result means something only while
  // problem() is empty.
  int digits(std::size_t count) {
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (problem_) return 0;
      if (at_ >= text_.size()) return fail("premature end of input"), 0;
      char c = text_[at_++];
      if (c < '0' || c > '9') return fail("input contains invalid characters"), 0;
      value = value * 10 + (c - '0');
    }
    return value;
  }

  // The character is consumed even when it is not allowed; this has no effect, since the recorded
  // problem stops further reading.
  void expect_one_of(std::string_view allowed) {
    if (problem_) return;
    if (at_ >= text_.size()) return fail("premature end of input");
    if (allowed.find(text_[at_++]) == std::string_view::npos)
      fail("input contains invalid characters");
  }

  // This and next_in only look ahead. Both turn false after a problem or at the end of the text,
  // which also ends the loops built on them.
  bool next_is(char c) const { return !problem_ && at_ < text_.size() && text_[at_] == c; }
  bool next_in(std::string_view set) const {
    return !problem_ && at_ < text_.size() && set.find(text_[at_]) != std::string_view::npos;
  }
  // Moves on without a bounds check, so call it only after next_is or next_in has returned true.
  void skip() { ++at_; }
  void check(bool condition) {
    if (!condition) fail("input is out of range");
  }
  void expect_end() {
    if (!problem_ && at_ != text_.size()) fail("trailing input");
  }
  void fail(const char* problem) {
    // Later failures are dropped, so the message describes the earliest one.
    if (!problem_) problem_ = problem;
  }
  const std::optional<std::string>& problem() const { return problem_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  std::optional<std::string> problem_;
};

// `month` must be 1 to 12, as it indexes the table. By the leap rule 2000 and 2024 have a 29
// February, while 1900 has not.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Takes either a single Z, in either case, or a signed hh:mm offset. "+23:59" passes and "+24:00"
// is out of range.
void read_offset(Cursor& cursor) {
  if (cursor.next_in("Zz")) return cursor.skip();
  cursor.expect_one_of("+-");
  const int hours = cursor.digits(2);
  cursor.expect_one_of(":");
  const int minutes = cursor.digits(2);
  cursor.check(hours < 24 && minutes < 60);
}

}  // namespace

std::optional<std::string> rfc3339_problem(std::string_view text) {
  Cursor cursor(text);
  const int year = cursor.digits(4);
  cursor.expect_one_of("-");
  const int month = cursor.digits(2);
  cursor.expect_one_of("-");
  const int day = cursor.digits(2);
  cursor.check(month >= 1 && month <= 12);
  // The guard is needed because a bad month, or the 0 left by a failed read, would index outside
  // the table in days_in_month.
  if (!cursor.problem()) cursor.check(day >= 1 && day <= days_in_month(year, month));
  cursor.expect_one_of("Tt ");
  const int hour = cursor.digits(2);
  cursor.expect_one_of(":");
  const int minute = cursor.digits(2);
  cursor.expect_one_of(":");
  const int second = cursor.digits(2);
  // Second 60 is let through for leap seconds, at whatever hour and minute it appears.
  cursor.check(hour < 24 && minute < 60 && second <= 60);
  if (cursor.next_is('.')) {
    cursor.skip();
    // At least one digit must follow the point, so "12:00:00.Z" fails; further digits are skipped,
    // however many there are.
    cursor.digits(1);
    while (cursor.next_in("0123456789")) cursor.skip();
  }
  read_offset(cursor);
  cursor.expect_end();
  return cursor.problem();
}

}  // namespace zemko::update
