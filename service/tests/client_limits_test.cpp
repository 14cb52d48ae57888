// Limits per client address: a flood of sign-ins from one address finds password hashing
// bounded and its excess refused at once while everybody else is still served; registrations and
// invitation previews are bounded per address too.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <regex>
#include <thread>

#include "support/team.hpp"

namespace zemko::test {
namespace {

using nlohmann::json;

// Both addresses exist only in the X-Forwarded-For header; the real connections come from this
// machine. They tell clients apart only where the service is started with the local address as a
// trusted proxy.
const std::string flooder = "203.0.113.7";
const std::string bystander = "198.51.100.9";

Reply sign_in_from(const HttpClient& client, const std::string& address, const std::string& email,
                   const std::string& pass) {
  return client.raw("POST", "/api/v1/auth/login", json{{"email", email}, {"password", pass}}.dump(),
                    {{"Content-Type", "application/json"}, {"X-Forwarded-For", address}});
}

// The client address of a flood's n-th request on its i-th connection.
using FloodSource = std::function<std::string(int i, int n)>;

// Ignores both indexes, so all connections of the flood count as one client.
FloodSource one_address(const std::string& address) {
  return [address](int, int) { return address; };
}

// Sign-ins with wrong passwords for ever new addresses, from one client (by default one address),
// on several connections at once, until stopped.
class Flood {
 public:
  Flood(const HttpClient& client, const std::string& from) : Flood(client, one_address(from)) {}
  // Starts eight threads that run until stop(). Each has its own copy of the source but only a
  // reference to the client, so the client must outlive the flood.
  Flood(const HttpClient& client, const FloodSource& from) {
    for (int i = 0; i < 8; ++i) {
      threads_.emplace_back([this, &client, from, i] {
        for (int n = 0; !stop_; ++n) {
          // No address repeats: connection 3 sends x3-0, x3-1 and so on. Repeated failures for one
          // account lead to a 429 of their own, which would be mistaken for the limit per client.
          const std::string email =
              "x" + std::to_string(i) + "-" + std::to_string(n) + "@a.example";
          // An exception leaving a thread function would end the whole test program, so it is
          // counted as an unexpected result instead.
          try {
            count(sign_in_from(client, from(i, n), email, "wrong password"));
          } catch (const std::exception&) {
            ++unexpected_;
          }
        }
      });
    }
  }
  ~Flood() { stop(); }

  // May be called twice, by the test and again by the destructor, because joined threads are
  // skipped. The counters are final only after it returns, since each thread finishes the request
  // it is in.
  void stop() {
    stop_ = true;
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  // Waits until the flood has been refused at least once (or gives up after a generous while).
  bool saturates() const {
    // At most 6000 waits of 5 ms, about 30 seconds. An unexpected reply ends the wait early.
    for (int i = 0; i < 6000 && refused_ == 0 && unexpected_ == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return refused_ > 0;
  }
  int refused() const { return refused_; }
  int answered() const { return answered_; }
  int unexpected() const { return unexpected_; }

 private:
  // Sorts a reply into one of three counters. A 429 counts as refused only with the right error
  // code and a Retry-After header; a 429 lacking either is unexpected and makes the tests that
  // check that counter fail.
  void count(const Reply& reply) {
    if (reply.status == 429 && reply.error() == "rate_limited" &&
        !reply.header("Retry-After").empty()) {
      ++refused_;
    } else if (reply.status == 401 && reply.error() == "invalid_credentials") {
      ++answered_;
    } else {
      ++unexpected_;
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> refused_{0};
  std::atomic<int> answered_{0};
  std::atomic<int> unexpected_{0};
  std::vector<std::thread> threads_;
};

// One hashing thread and hashes slow enough that the flood keeps it busy.
std::vector<std::string> slow_hashing(std::vector<std::string> more = {}) {
  std::vector<std::string> flags = {"--hash-threads",   "1",    "--pwhash-ops", "4",
                                    "--pwhash-mem-kib", "16384"};
  // Appended after the hashing flags, so each test adds just the options it is about.
  flags.insert(flags.end(), more.begin(), more.end());
  return flags;
}

TEST(ClientLimits, ExcessIsRefusedWhileOtherRequestsAndAddressesAreServed) {
  TempDir dir;
  ServiceProcess service(dir.path(), slow_hashing({"--trusted-proxies", "127.0.0.1"}));
  const HttpClient client(service.port());
  // Registered before the flood starts, since registrations compete for password hashing too.
  const Account owner = register_owner(client, "boss@example.com");

  Flood flood(client, flooder);
  ASSERT_TRUE(flood.saturates()) << "no sign-in of the flood was refused";
  for (int i = 0; i < 5; ++i) {
    // Carries a token instead of a password, so it must be served even while hashing is saturated.
    const Reply list = client.get("/api/v1/sub-users", owner.token);
    EXPECT_EQ(list.status, 200u) << list.body;
    const Reply other = sign_in_from(client, bystander, "boss@example.com", password);
    EXPECT_EQ(other.status, 200u) << other.body;
  }
  flood.stop();
  // The flood must also have had some sign-ins checked: its address is bounded, not shut out.
  EXPECT_GT(flood.answered(), 0);
  EXPECT_EQ(flood.unexpected(), 0);
  // The refusals leave no lasting ban. Once the flood has ended, its address can sign in again.
  EXPECT_EQ(sign_in_from(client, flooder, "boss@example.com", password).status, 200u);
}

TEST(ClientLimits, TwoFloodingClientsLeaveAThirdItsSignIns) {
  struct Case {
    std::string label;
    FloodSource first;
    FloodSource second;
    std::string bystander;
  };
  // A flood taking a new address of its /64 for every request is still one client.
  const auto rotating_in = [](const std::string& prefix) -> FloodSource {
    // The prefix fixes the first four groups, which are the /64. Connection 3 and request 17
    // append 3:17, so the address is new but the network is the same. A group holds at most four
    // digits, so n must stay below 10000.
    return [prefix](int i, int n) { return prefix + std::to_string(i) + ":" + std::to_string(n); };
  };
  const std::vector<Case> cases = {
      {"two addresses", one_address(flooder), one_address("203.0.113.8"), bystander},
      {"two IPv6 /64s, a new address per request", rotating_in("2001:db8:1:1::"),
       rotating_in("2001:db8:1:2::"), "2001:db8:9:9::1"},
  };
  for (const Case& c : cases) {
    // Each case gets its own service and data, so no limit used up by one case carries over to the
    // next.
    TempDir dir;
    ServiceProcess service(dir.path(), slow_hashing({"--trusted-proxies", "127.0.0.1"}));
    const HttpClient client(service.port());
    register_owner(client, "boss@example.com");

    // Declared after the client and the service, so it is destroyed before them. If an assertion
    // below returns early, its threads are joined while both still exist.
    Flood first(client, c.first);
    Flood second(client, c.second);
    ASSERT_TRUE(first.saturates()) << c.label;
    ASSERT_TRUE(second.saturates()) << c.label;
    int served = 0;
    for (int i = 0; i < 10; ++i) {
      // Adds 1 for each success. All ten must succeed: one refusal would mean the two floods had
      // taken the third client's share.
      served += sign_in_from(client, c.bystander, "boss@example.com", password).status == 200;
    }
    EXPECT_EQ(served, 10) << c.label;
    first.stop();
    second.stop();
    EXPECT_EQ(first.unexpected() + second.unexpected(), 0) << c.label;
  }
}

// The number of password hashes running now, from the service's metrics.
int hashes_running(const HttpClient& metrics) {
  std::smatch match;
  const std::string text = metrics.get("/metrics").body;
  // A missing metric reads as 0, which callers polling for a running hash treat as not started
  // yet.
  if (!std::regex_search(text, match, std::regex(R"(zemko_password_hashes_running (\d+))"))) {
    return 0;
  }
  return std::stoi(match[1]);
}

// The service is asked for port 0, so the system picks a free one and the number can only be
// learned from the service's output.
unsigned short metrics_port(const ServiceProcess& service) {
  std::smatch match;
  const std::string output = service.output();
  if (!std::regex_search(output, match, std::regex(R"(metrics on http://[^:]+:(\d+)/metrics)"))) {
    throw std::runtime_error("no metrics address in:\n" + output);
  }
  return static_cast<unsigned short>(std::stoi(match[1]));
}

TEST(ClientLimits, ABatchTakesTurnsWithOtherSignIns) {
  TempDir dir;
  ServiceProcess service(dir.path(), slow_hashing({"--trusted-proxies", "127.0.0.1",
                                                   "--metrics-listen", "127.0.0.1:0"}));
  const HttpClient client(service.port());
  const HttpClient metrics(metrics_port(service));
  register_owner(client, "boss@example.com");
  const Account sender = register_owner(client, "sender@example.com", "Batch Ltd");
  json items = json::array();
  // Rows carry no e-mail address, so the same batch can be sent again and again without clashing
  // with itself.
  for (int i = 0; i < 50; ++i) items.push_back({{"display_name", "Row " + std::to_string(i)}});
  const std::string batch = json{{"items", items}, {"password_mode", "RANDOM"}}.dump();

  // Batches from two connections of one account, one after another, until stopped.
  std::atomic<bool> stop{false};
  std::atomic<int> batches_done{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 2; ++i) {
    senders.emplace_back([&] {
      while (!stop) {
        const Reply reply = client.raw("POST", "/api/v1/sub-users/batch", batch,
                                       {{"Content-Type", "application/json"},
                                        {"Authorization", "Bearer " + sender.token},
                                        {"X-Forwarded-For", flooder}});
        if (reply.status == 201) ++batches_done;
      }
    });
  }
  // Waits until a batch is really hashing, for about 30 seconds at most. Signing in earlier could
  // find the hashing thread idle and prove nothing.
  for (int i = 0; i < 6000 && hashes_running(metrics) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(batches_done.load(), 0);
  // Each sign-in waits for one hash of the batch at most, not for the whole batch.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sign_in_from(client, bystander, "boss@example.com", password).status, 200u);
  }
  // Still no batch finished, so the three sign-ins were served in the middle of one. Had they
  // waited behind a whole batch, this count would be above 0.
  EXPECT_EQ(batches_done.load(), 0);
  // Read only between batches, so the joins below also wait for the batches already sent.
  stop = true;
  for (auto& thread : senders) thread.join();
}

TEST(ClientLimits, ForwardedAddressesCountOnlyFromTrustedProxies) {
  TempDir dir;
  // Started without trusted proxies, so the forwarded address is ignored and everyone here counts
  // as the one local address.
  ServiceProcess service(dir.path(), slow_hashing());
  const HttpClient client(service.port());
  register_owner(client, "boss@example.com");

  Flood flood(client, flooder);
  ASSERT_TRUE(flood.saturates());
  // The header is anybody's to send, so these share the flood's address and its place.
  int refused = 0;
  for (int i = 0; i < 20; ++i) {
    // One refusal in twenty tries is enough, because a place can come free between the flood's
    // requests.
    refused += sign_in_from(client, bystander, "boss@example.com", password).status == 429;
  }
  EXPECT_GT(refused, 0);
}

TEST(ClientLimits, RegistrationFromOneAddressIsBoundedToo) {
  TempDir dir;
  ServiceProcess service(dir.path(), slow_hashing());
  const HttpClient client(service.port());
  std::atomic<int> created{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  // Eight registrations at once, each with its own e-mail address, so none can fail as a
  // duplicate.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      const Reply reply = client.send(
          "POST", "/api/v1/auth/register",
          json{{"email", "r" + std::to_string(i) + "@example.com"}, {"password", password}});
      if (reply.status == 201) ++created;
      if (reply.status == 429 && !reply.header("Retry-After").empty()) ++refused;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_GT(created.load(), 0);
  EXPECT_GT(refused.load(), 0);
  // Every registration is either created or refused with a Retry-After header; any other reply
  // makes the sum fall short of 8.
  EXPECT_EQ(created.load() + refused.load(), 8);
}

TEST(ClientLimits, InvitationPreviewsAreLimitedPerAddress) {
  TempDir dir;
  ServiceProcess service(dir.path(), {"--trusted-proxies", "127.0.0.1"});
  const HttpClient client(service.port());
  const auto preview_from = [&client](const std::string& address) {
    return client.raw("GET", "/api/v1/team/invites/preview?code=AAAAAAAA", "",
                      {{"X-Forwarded-For", address}});
  };
  int refused = 0;
  // Stops at the first refusal, so the count of 1 checked below means that the limit was reached
  // within 40 previews.
  for (int i = 0; i < 40 && refused == 0; ++i) {
    const Reply reply = preview_from(flooder);
    if (reply.status == 429) {
      ++refused;
      EXPECT_EQ(reply.error(), "rate_limited");
      EXPECT_FALSE(reply.header("Retry-After").empty());
    } else {
      EXPECT_EQ(reply.error(), "invalid_invite");
    }
  }
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(preview_from(bystander).error(), "invalid_invite");
  EXPECT_EQ(client.get("/healthz").status, 200u);

  // A new address of one IPv6 /64 for every preview is still one client.
  refused = 0;
  for (int i = 0; i < 40 && refused == 0; ++i) {
    refused += preview_from("2001:db8:5:5::" + std::to_string(i + 1)).status == 429;
  }
  EXPECT_EQ(refused, 1);
  // Differs in the fourth group, so it is another /64 and has its own allowance.
  EXPECT_EQ(preview_from("2001:db8:5:6::1").error(), "invalid_invite");
}

}  // namespace
}  // namespace zemko::test
