// Two service instances on one database behind nginx: any instance answers any request, and
// the checks of one instance hold against the other.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "support/ai_accounts.hpp"
#include "support/nginx_process.hpp"

namespace zemko::test {
namespace {

using nlohmann::json;

// Sends `count` requests at once; request i goes to instance i % 2 or through nginx.
std::vector<Reply> race(int count, const std::function<Reply(int)>& request) {
  // Sized before the threads start, so each one writes to its own element and no lock is needed.
  // The joins make all results visible before they are returned.
  std::vector<Reply> replies(static_cast<std::size_t>(count));
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back([&, i] { replies[i] = request(i); });
  for (auto& thread : threads) thread.join();
  return replies;
}

// Counts the replies with `status`; every other one must carry `refusal`.
int count_winners(const std::vector<Reply>& replies, unsigned status, const std::string& refusal) {
  int won = 0;
  for (const Reply& reply : replies) {
    if (reply.status == status) {
      ++won;
    } else {
      // Does not stop the count, so one wrong refusal is reported along with the final number of
      // winners.
      EXPECT_EQ(reply.error(), refusal) << reply.status << " " << reply.body;
    }
  }
  return won;
}

// Declaration order is start order: the directory, two services sharing it, then nginx, which
// needs both ports. Destruction runs the other way, so the directory goes last. The owner
// registers on the first instance only, so whatever the second knows of the account comes from the
// shared data.
class ClusterTest : public ::testing::Test {
 protected:
  TempDir dir;
  ServiceProcess first{dir.path()};
  ServiceProcess second{dir.path()};
  NginxProcess nginx{dir.path(), {first.port(), second.port()}};
  HttpClient proxy{nginx.port()};
  std::vector<HttpClient> instances{HttpClient(first.port()), HttpClient(second.port())};
  Account owner = register_owner(instances[0], "boss@example.com");

  // Alternates between the two instances for a running index, which must not be negative.
  const HttpClient& instance(int i) const { return instances[static_cast<std::size_t>(i % 2)]; }
};

TEST_F(ClusterTest, SessionsAndSignInLocksHoldOnEveryInstance) {
  // The token was issued by the other instance. The logout below goes the opposite way: it is made
  // on instance 0 and must hold on instance 1.
  EXPECT_EQ(instance(1).get("/api/v1/sub-users?page=1&size=20", owner.token).status, 200u);
  const Account again = sign_in(instance(1), "boss@example.com");
  ASSERT_EQ(instance(0).send("POST", "/api/v1/auth/logout", std::nullopt, again.token).status,
            200u);
  EXPECT_EQ(instance(1).get("/api/v1/sub-users?page=1&size=20", again.token).status, 401u);
  // Failures spread over both instances count together.
  const json wrong = {{"email", "boss@example.com"}, {"password", "guess guess"}};
  // Attempts 0, 2 and 4 go to one instance, 1 and 3 to the other. Neither sees five failures
  // itself, so a lock can only come from a shared count.
  for (int attempt = 0; attempt < 5; ++attempt) {
    EXPECT_EQ(instance(attempt).send("POST", "/api/v1/auth/login", wrong).error(),
              "invalid_credentials");
  }
  for (int i = 0; i < 2; ++i) {
    // The password is right this time, so the 429 comes from the lock and not from the
    // credentials.
    EXPECT_EQ(instance(i)
                  .send("POST", "/api/v1/auth/login",
                        json{{"email", "boss@example.com"}, {"password", password}})
                  .status,
              429u);
  }
}

TEST_F(ClusterTest, UpdatesWithOneRevisionThroughNginxLeaveOneWinner) {
  const json account = create_account(proxy, owner.token, account_body("Raced"));
  const std::string target =
      "/api/v1/ai-accounts/" + std::to_string(account["id"].get<long long>());
  const auto replies = race(20, [&](int i) {
    // All twenty updates name revision 1. The first to be applied moves the account to 2, and the
    // others no longer match.
    return proxy.send("PUT", target,
                      account_body("Racer " + std::to_string(i), {{"expectedRevision", 1}}),
                      owner.token);
  });
  EXPECT_EQ(count_winners(replies, 200, "revision_conflict"), 1);
  // Read directly from one instance. Revision 2 shows that exactly one update was stored, whatever
  // the replies said.
  EXPECT_EQ(list_accounts(instance(1), owner.token, "").json["items"][0]["revision"], 2);
}

TEST_F(ClusterTest, RegistrationsRacingForOneInvitationGiveOneMember) {
  const Reply invite =
      proxy.send("POST", "/api/v1/team/invites", json{{"role", "member"}}, owner.token);
  ASSERT_EQ(invite.status, 201u) << invite.body;
  // Five racers per instance, each with its own e-mail address, so the invitation is the only
  // thing they compete for.
  const auto replies = race(10, [&](int i) {
    return instance(i).send("POST", "/api/v1/auth/register",
                            json{{"email", "racer" + std::to_string(i) + "@example.com"},
                                 {"password", password},
                                 {"invite_code", invite.json["short_code"]}});
  });
  EXPECT_EQ(count_winners(replies, 201, "invalid_invite"), 1);
  // The owner and the one winner: no refused registration left a member behind.
  EXPECT_EQ(proxy.get("/api/v1/sub-users?page=1&size=20", owner.token).json["total"], 2);
}

// One limit to test: where to create, what to send for the n-th item, how many fit, and the error
// for one too many.
struct Quota {
  std::string name;
  std::string path;
  std::function<json(int)> body;
  int limit;
  std::string refusal;
};

TEST_F(ClusterTest, QuotasHoldAcrossInstances) {
  const std::vector<Quota> quotas = {
      {"active invitations", "/api/v1/team/invites",
       [](int) {
         return json{{"role", "member"}};
       },
       20, "invite_limit_reached"},
      {"AI accounts", "/api/v1/ai-accounts",
       [](int i) { return account_body("q" + std::to_string(i)); }, 1000, "quota_exceeded"},
  };
  constexpr int racers = 20;
  for (const Quota& quota : quotas) {
    SCOPED_TRACE(quota.name);
    // Fill all but half a race's worth, then race over both instances for the rest.
    const int free_places = racers / 2;
    for (int i = 0; i < quota.limit - free_places; ++i) {
      ASSERT_EQ(instance(i).send("POST", quota.path, quota.body(i), owner.token).status, 201u);
    }
    const auto replies = race(racers, [&](int i) {
      // Numbering starts at the limit, beyond anything used while filling, so a racer's name never
      // repeats an earlier one and the quota is the only ground for refusal.
      return instance(i).send("POST", quota.path, quota.body(quota.limit + i), owner.token);
    });
    EXPECT_EQ(count_winners(replies, 201, quota.refusal), free_places);
  }
}

TEST_F(ClusterTest, StoppingOneInstanceUnderLoadLosesNothingCommitted) {
  constexpr int senders = 4;
  constexpr int per_sender = 15;
  std::atomic<int> sent = 0;
  // One list per sender, written by that thread alone, so no lock is needed.
  std::vector<std::vector<std::string>> created(senders);
  std::vector<std::thread> threads;
  for (int s = 0; s < senders; ++s) {
    threads.emplace_back([&, s] {
      for (int i = 0; i < per_sender; ++i) {
        const std::string email = "m" + std::to_string(s) + "-" + std::to_string(i) + "@x.io";
        // Counted before sending, so when the main thread sees 15 of the 60, some requests may
        // still be under way. The stop is meant to hit those.
        ++sent;
        const Reply reply =
            proxy.send("POST", "/api/v1/sub-users/batch",
                       json{{"items", json::array({{{"display_name", "Load"}, {"email", email}}})},
                            {"password_mode", "RANDOM"}},
                       owner.token);
        // Either it was created, or nginx reports the lost instance; never a half answer.
        if (reply.status == 201) {
          created[s].push_back(email);
        } else {
          EXPECT_EQ(reply.status, 502u) << reply.body;
        }
      }
    });
  }
  while (sent < senders * per_sender / 4) std::this_thread::yield();
  EXPECT_EQ(first.stop(), 0);
  for (auto& thread : threads) thread.join();

  std::set<std::string> listed;
  // A page of 100 holds everyone: at most 60 created members and the owner.
  const Reply list = instance(1).get("/api/v1/sub-users?page=1&size=100", owner.token);
  for (const json& item : list.json["items"]) listed.insert(item["email"].get<std::string>());
  std::size_t confirmed = 0;
  for (const auto& emails : created) {
    // Checked in one direction only. A member may be listed without a confirmation, since the
    // instance can store it and be lost before its answer gets through.
    for (const std::string& email : emails) EXPECT_TRUE(listed.contains(email)) << email;
    confirmed += emails.size();
  }
  // At least 30 of the 60 must be confirmed. Otherwise the check above could pass with hardly
  // anything created.
  EXPECT_GE(confirmed, static_cast<std::size_t>(senders * per_sender / 2));
}

}  // namespace
}  // namespace zemko::test
