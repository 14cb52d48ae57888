/*
 * Checks which texts pass as a user id and how the user file behaves when it is written, replaced,
 * removed or filled with something else. The file tests work in a real folder, and the steps of
 * the first one build on each other, each starting from the file the step before left.
 */
#include "usage_spool/signed_in_user.h"

#include <gtest/gtest.h>

#include "test_records.h"

namespace zemko::usage_spool {
namespace {

using testing::write_bytes;

TEST(UserId, AcceptsOnlyTheAllowedCharactersAndLengths) {
  for (const std::string& good :
       std::vector<std::string>{"a", "user-1", "A.b_c:d@e-f", std::string(128, 'x')})
    EXPECT_TRUE(is_user_id(good)) << good;
  // 129 characters is one past the longest accepted id above.
  for (const std::string& bad :
       std::vector<std::string>{"", "a b", "a/b", "ä", "a\n", std::string(129, 'x')})
    EXPECT_FALSE(is_user_id(bad)) << bad;
}

class SignedInUser : public testing::TempFolder {};

TEST_F(SignedInUser, IsWrittenReplacedAndRemoved) {
  EXPECT_EQ(read_signed_in_user(folder_), std::nullopt);
  write_signed_in_user(folder_, "alice");
  EXPECT_EQ(read_signed_in_user(folder_), "alice");
  write_signed_in_user(folder_, "bob");
  EXPECT_EQ(read_signed_in_user(folder_), "bob");
  write_signed_in_user(folder_, std::nullopt);
  EXPECT_EQ(read_signed_in_user(folder_), std::nullopt);
  // Reading nobody could also come from a malformed file, so the removal is checked separately.
  EXPECT_FALSE(std::filesystem::exists(folder_ / kUserFileName));
  write_signed_in_user(folder_, std::nullopt);  // nobody twice is fine
  // No temporary file stays behind.
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

TEST_F(SignedInUser, AFolderNotMadeYetIsMade) {
  write_signed_in_user(folder_ / "data", "alice");
  EXPECT_EQ(read_signed_in_user(folder_ / "data"), "alice");
}

TEST_F(SignedInUser, AFileThatHoldsNoUserIdMeansNobody) {
  // Nothing is trimmed, so a newline after a good id already makes it nobody. The 200 characters
  // are more than the reader's buffer takes in.
  for (const std::string& text :
       std::vector<std::string>{"", "a b", "alice\n", std::string(200, 'x')}) {
    write_bytes(folder_ / kUserFileName, text);
    EXPECT_EQ(read_signed_in_user(folder_), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace zemko::usage_spool
