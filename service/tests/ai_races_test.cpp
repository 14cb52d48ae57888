// Concurrent updates with one expected revision: exactly one wins.
#include <gtest/gtest.h>

#include <thread>

#include "support/ai_accounts.hpp"

namespace zemko::test {
namespace {

using nlohmann::json;

// The tests expect one winner whatever this number is; more racers only make it likelier that
// requests overlap.
constexpr int racers = 20;

// Sends `racers` requests at once; answers how many succeeded, and checks that every other one
// was a revision conflict.
int winners(const std::function<Reply(int)>& request) {
  // Sized before any thread starts, so each thread writes its own element and nothing reallocates.
  // Reading waits until after the joins, so no lock is needed.
  std::vector<Reply> replies(racers);
  std::vector<std::thread> threads;
  // `i` is captured by copy because the loop goes on changing it while the threads run. The
  // references stay valid because the joins come before the return.
  for (int i = 0; i < racers; ++i) threads.emplace_back([&, i] { replies[i] = request(i); });
  for (auto& thread : threads) thread.join();
  int won = 0;
  for (const Reply& reply : replies) {
    if (reply.status == 200) {
      ++won;
    } else {
      // ASSERT_EQ would not compile here, since it returns without a value and this function
      // returns int.
      EXPECT_EQ(reply.error(), "revision_conflict") << reply.body;
    }
  }
  return won;
}

class AiRacesTest : public ::testing::Test, protected ServiceFixture {
 protected:
  // Runs for each test after the ServiceFixture base is built, which `client` depends on.
  Account owner = register_owner(client, "boss@example.com");
};

TEST_F(AiRacesTest, ConcurrentAccountUpdatesLeaveOneWinner) {
  const json account = create_account(client, owner.token, account_body("Raced"));
  const std::string target =
      "/api/v1/ai-accounts/" + std::to_string(account["id"].get<long long>());
  EXPECT_EQ(winners([&](int i) {
              // Every racer expects revision 1, so once one update has moved the account to 2, the
              // other 19 must conflict.
              return client.send(
                  "PUT", target,
                  account_body("Racer " + std::to_string(i), {{"expectedRevision", 1}}),
                  owner.token);
            }),
            1);
  const json saved = list_accounts(client, owner.token, "").json["items"][0];
  // Two means one applied update; 20 applied updates would have given 21.
  EXPECT_EQ(saved["revision"], 2);
  // Which racer wins is left open, but the created name "Raced" must be gone.
  EXPECT_TRUE(saved["name"].get<std::string>().starts_with("Racer "));
}

TEST_F(AiRacesTest, ConcurrentGroupRenamesLeaveOneWinner) {
  const json group =
      client.send("POST", "/api/v1/ai-account-groups", json{{"name", "Raced"}}, owner.token)
          .json["group"];
  const std::string target =
      "/api/v1/ai-account-groups/" + std::to_string(group["id"].get<long long>());
  EXPECT_EQ(winners([&](int i) {
              return client.send(
                  "PUT", target,
                  json{{"name", "Racer " + std::to_string(i)}, {"expectedRevision", 1}},
                  owner.token);
            }),
            1);
  const json saved =
      client.get("/api/v1/ai-account-groups?page=1&size=20", owner.token).json["items"][0];
  EXPECT_EQ(saved["revision"], 2);
}

}  // namespace
}  // namespace zemko::test
