// Concurrent registrations, all-or-nothing batches, and a crash in the middle of a batch.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "support/team.hpp"

namespace zemko::test {
namespace {

using nlohmann::json;

// How many threads race() starts. The tests that use it expect one success, so 8 racers mean 1
// reply of 201 and 7 refusals.
constexpr int racers = 8;

// Runs `racers` requests at once and answers their replies.
std::vector<Reply> race(const std::function<Reply(int)>& request) {
  // Sized in full before the first thread starts: thread i writes element i alone and the vector
  // never moves, so the replies need no mutex.
  std::vector<Reply> replies(racers);
  std::vector<std::thread> threads;
  for (int i = 0; i < racers; ++i) {
    // `i` is captured by value because the loop goes on changing it. `request` runs on the new
    // thread, so an exception leaving it would end the whole test program.
    threads.emplace_back([&, i] { replies[i] = request(i); });
  }
  // Joining keeps the captured references valid until the last thread is done, and makes its reply
  // visible to the caller.
  for (auto& thread : threads) thread.join();
  return replies;
}

int count_status(const std::vector<Reply>& replies, unsigned status) {
  return static_cast<int>(std::count_if(replies.begin(), replies.end(),
                                        [status](const Reply& r) { return r.status == status; }));
}

class RacesTest : public ::testing::Test, protected ServiceFixture {};

TEST_F(RacesTest, OneEmailRegistersOnce) {
  // The bodies are identical, so the racer's index is not needed. If looking up the address and
  // storing it were separate steps, two requests could both find it free and both answer 201.
  const auto replies = race([this](int) {
    return client.send("POST", "/api/v1/auth/register",
                       json{{"email", "same@example.com"}, {"password", password}});
  });
  EXPECT_EQ(count_status(replies, 201), 1);
  for (const Reply& reply : replies) {
    // The losers must get the ordinary answer for a duplicate address, not a server error from a
    // failed insert.
    if (reply.status != 201) {
      EXPECT_EQ(reply.error(), "email_taken");
    }
  }
}

TEST_F(RacesTest, OneInvitationMakesOneMember) {
  const Account owner = register_owner(client, "boss@example.com");
  const Reply invite =
      client.send("POST", "/api/v1/team/invites", json{{"role", "member"}}, owner.token);
  const std::string code = invite.json["short_code"];
  // Each racer brings its own address, racer0 to racer7, so the invitation is the one thing they
  // compete for and a refusal cannot come from a duplicate address.
  const auto replies = race([&](int i) {
    return client.send("POST", "/api/v1/auth/register",
                       json{{"email", "racer" + std::to_string(i) + "@example.com"},
                            {"password", password},
                            {"invite_code", code}});
  });
  EXPECT_EQ(count_status(replies, 201), 1);
  for (const Reply& reply : replies) {
    if (reply.status != 201) {
      EXPECT_EQ(reply.error(), "invalid_invite");
    }
  }
  // The owner is counted too: 1 owner + 1 member = 2. A racer that was refused but still left an
  // account behind would raise the total.
  EXPECT_EQ(client.get("/api/v1/sub-users?page=1&size=20", owner.token).json["total"], 2);
}

TEST_F(RacesTest, BatchWithOneTakenAddressCreatesNobody) {
  const Account owner = register_owner(client, "boss@example.com");
  json items = json::array();
  for (int i = 0; i < 10; ++i) {
    items.push_back({{"display_name", "R"}, {"email", "r" + std::to_string(i) + "@example.com"}});
  }
  // The clash sits at index 7, so seven good rows come before it and would remain if rows were
  // kept one by one. The capitals check that addresses are compared without regard to case.
  items[7]["email"] = "BOSS@example.com";
  const Reply reply = client.send("POST", "/api/v1/sub-users/batch",
                                  json{{"items", items}, {"password_mode", "RANDOM"}}, owner.token);
  EXPECT_EQ(reply.error(), "email_taken");
  // Just the owner is left. Had the rows before the clash been kept, the total would be 8.
  EXPECT_EQ(client.get("/api/v1/sub-users?page=1&size=20", owner.token).json["total"], 1);
  EXPECT_EQ(client
                .send("POST", "/api/v1/auth/login",
                      json{{"email", "r0@example.com"}, {"password", password}})
                .error(),
            "invalid_credentials");
}

TEST(PasswordRace, AChangeEndsTheSignInsStillInFlight) {
  TempDir dir;
  // Hashes slow enough that sign-ins with the old password are being checked when it changes.
  ServiceProcess service(
      dir.path(), {"--trusted-proxies", "127.0.0.1", "--hash-threads", "4", "--workers", "12",
                   "--pwhash-ops", "3", "--pwhash-mem-kib", "16384"});
  const HttpClient client(service.port());
  const Account owner = register_owner(client, "boss@example.com");
  // Built once, before the change, so the threads go on sending the old password throughout.
  const std::string old_login = json{{"email", "boss@example.com"}, {"password", password}}.dump();

  // The signing threads read these flags while the main thread sets them, hence the atomics. The
  // token list is guarded by the mutex instead.
  std::atomic<bool> changed{false};
  std::atomic<bool> stop{false};
  std::atomic<int> answers_after_change{0};
  std::mutex mutex;
  std::vector<std::string> tokens;
  std::vector<std::thread> signing;
  for (int i = 0; i < 4; ++i) {
    signing.emplace_back([&, i] {
      const std::map<std::string, std::string> headers = {
          {"Content-Type", "application/json"},
          {"X-Forwarded-For", "198.51.100." + std::to_string(i + 1)}};
      // Each thread has at most one sign-in under way. Replies other than 200 are ignored, since
      // refusals are what the old password should get once it has changed.
      while (!stop) {
        const Reply reply = client.raw("POST", "/api/v1/auth/login", old_login, headers);
        if (reply.status == 200) {
          const std::lock_guard lock(mutex);
          tokens.push_back(reply.json.at("token").get<std::string>());
        }
        // Counts replies of any status. A thread's first counted reply may belong to a sign-in
        // sent before the change.
        if (changed) ++answers_after_change;
      }
    });
  }
  // Takes the lock because a signing thread may be growing the vector at the same moment.
  const auto issued = [&] {
    const std::lock_guard lock(mutex);
    return tokens.size();
  };
  // Waits until at least 8 old sessions exist, so the change has something to end. The sleeps add
  // up to 2000 * 5 ms = 10 s at most.
  for (int i = 0; i < 2000 && issued() < 8; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const Reply change = client.send(
      "PUT", "/api/v1/me/password",
      json{{"current_password", password}, {"new_password", "another secret"}}, owner.token);
  // Set once the reply has arrived, so the service has already finished the change when threads
  // start counting.
  changed = true;
  ASSERT_EQ(change.status, 200u) << change.body;
  // Of 8 counted answers at most 4, one per thread, can come from sign-ins begun before the flag
  // was set. The others were sent with the old password after the change.
  for (int i = 0; i < 2000 && answers_after_change < 8; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop = true;
  for (auto& thread : signing) thread.join();

  // Without this the check for zero valid sessions would also pass on an empty list. The threads
  // are joined, so the list is read without the lock.
  ASSERT_GE(tokens.size(), 8u);
  int still_valid = 0;
  // Tries each collected token, including those handed out while the change was running. A
  // comparison adds 1 for a session that still works.
  for (const std::string& token : tokens) {
    still_valid += client.get("/api/v1/team/role-presets", token).status == 200;
  }
  EXPECT_EQ(still_valid, 0) << "of " << tokens.size() << " sessions of the old password";
  // The session returned by the change itself must work. This also shows that the old tokens were
  // not refused merely because the route refuses everyone.
  EXPECT_EQ(
      client.get("/api/v1/team/role-presets", change.json.at("token").get<std::string>()).status,
      200u);
}

TEST(CrashTest, KilledDuringBatchKeepsCommittedDataAndNoHalfBatch) {
  TempDir dir;
  constexpr int rows = 50;
  Account owner;
  {
    ServiceProcess service(dir.path());
    owner = register_owner(HttpClient(service.port()), "boss@example.com");
  }
  // Members known to be stored: the owner alone at first.
  long long before = 1;
  for (int round = 0; round < 6; ++round) {
    ServiceProcess service(dir.path());
    const HttpClient client(service.port());
    const Account signed_in = sign_in(client, "boss@example.com");
    json items = json::array();
    for (int i = 0; i < rows; ++i) {
      // The round is part of the address, so rows kept from an earlier round cannot make a later
      // batch fail as duplicates.
      items.push_back({{"display_name", "Crash"},
                       {"email", "c" + std::to_string(round) + "-" + std::to_string(i) + "@x.io"}});
    }
    // Sent from its own thread so that the main thread can kill the service while the request is
    // under way. The exception has to be caught here, as it cannot cross to the main thread.
    std::thread sender([&] {
      try {
        client.send("POST", "/api/v1/sub-users/batch",
                    json{{"items", items}, {"password_mode", "RANDOM"}}, signed_in.token);
      } catch (const std::exception&) {
        // The connection dies with the service.
      }
    });
    // Vary the moment of the crash from round to round.
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
    // Falls about 0, 3, 6, 9, 12 or 15 ms after the sender starts, so the batch may be unsent,
    // half done or finished.
    service.kill_hard();
    // The sender uses this round's client, items and session by reference, so it must end before
    // they go out of scope.
    sender.join();

    // Opens the same directory after the crash, so the total shows what really reached the disk.
    ServiceProcess restarted(dir.path());
    const HttpClient after(restarted.port());
    const Account again = sign_in(after, "boss@example.com");
    const long long total =
        after.get("/api/v1/sub-users?page=1&size=20", again.token).json["total"];
    // In round 0 the total may be 1 or 51. A number in between would be half a batch, and a
    // smaller one would be lost data.
    EXPECT_TRUE(total == before || total == before + rows) << "round " << round << ": " << total;
    // Either outcome becomes the next round's baseline, so rows that survived one crash must
    // survive the following ones too.
    before = total;
  }
}

}  // namespace
}  // namespace zemko::test
