// Limits per client address: a flood of sign-ins from one address finds password hashing
// bounded and its excess refused at once while everybody else is still served; registrations and
// invitation previews are bounded per address too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/team.hpp"

namespace zemko::test {
namespace {

using nlohmann::json;

const std::string flooder = "203.0.113.7";
const std::string bystander = "198.51.100.9";

Reply sign_in_from(const HttpClient& client, const std::string& address, const std::string& email,
                   const std::string& pass) {
  return client.raw("POST", "/api/v1/auth/login", json{{"email", email}, {"password", pass}}.dump(),
                    {{"Content-Type", "application/json"}, {"X-Forwarded-For", address}});
}

// Sign-ins with wrong passwords for ever new addresses, from one client address, on several
// connections at once, until stopped.
class Flood {
 public:
  Flood(const HttpClient& client, const std::string& from) {
    for (int i = 0; i < 8; ++i) {
      threads_.emplace_back([this, &client, from, i] {
        for (int n = 0; !stop_; ++n) {
          const std::string email =
              "x" + std::to_string(i) + "-" + std::to_string(n) + "@a.example";
          try {
            count(sign_in_from(client, from, email, "wrong password"));
          } catch (const std::exception&) {
            ++unexpected_;
          }
        }
      });
    }
  }
  ~Flood() { stop(); }

  void stop() {
    stop_ = true;
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  // Waits until the flood has been refused at least once (or gives up after a generous while).
  bool saturates() const {
    for (int i = 0; i < 6000 && refused_ == 0 && unexpected_ == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return refused_ > 0;
  }
  int refused() const { return refused_; }
  int answered() const { return answered_; }
  int unexpected() const { return unexpected_; }

 private:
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
  flags.insert(flags.end(), more.begin(), more.end());
  return flags;
}

TEST(ClientLimits, ExcessIsRefusedWhileOtherRequestsAndAddressesAreServed) {
  TempDir dir;
  ServiceProcess service(dir.path(), slow_hashing({"--trusted-proxies", "127.0.0.1"}));
  const HttpClient client(service.port());
  const Account owner = register_owner(client, "boss@example.com");

  Flood flood(client, flooder);
  ASSERT_TRUE(flood.saturates()) << "no sign-in of the flood was refused";
  for (int i = 0; i < 5; ++i) {
    const Reply list = client.get("/api/v1/sub-users", owner.token);
    EXPECT_EQ(list.status, 200u) << list.body;
    const Reply other = sign_in_from(client, bystander, "boss@example.com", password);
    EXPECT_EQ(other.status, 200u) << other.body;
  }
  flood.stop();
  EXPECT_GT(flood.answered(), 0);
  EXPECT_EQ(flood.unexpected(), 0);
  EXPECT_EQ(sign_in_from(client, flooder, "boss@example.com", password).status, 200u);
}

TEST(ClientLimits, ForwardedAddressesCountOnlyFromTrustedProxies) {
  TempDir dir;
  ServiceProcess service(dir.path(), slow_hashing());
  const HttpClient client(service.port());
  register_owner(client, "boss@example.com");

  Flood flood(client, flooder);
  ASSERT_TRUE(flood.saturates());
  // The header is anybody's to send, so these share the flood's address and its place.
  int refused = 0;
  for (int i = 0; i < 20; ++i) {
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
}

}  // namespace
}  // namespace zemko::test
