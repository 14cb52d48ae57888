#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "gateway/gateway_state.h"
#include "launch/launch_arguments.h"
#include "launch/terminal_command.h"

namespace zemko::launch {

// A launch the page may retry or word in its own language; the message starts with the code
// (`signed_out`, `gateway_not_running`, `not_prepared`, …).
struct LaunchRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A local key as the gateway issued it; the host keeps it to install it again after a restart.
struct LocalKey {
  std::string id;
  std::string key;
  std::int64_t created_at = 0;
};

struct RelayStatus {
  bool held = false;
  std::string device_name;
};

struct PreparedAccount {
  std::string base_url;
  LocalKey local_key;
};

// "Desktop — <host name>" (at most 64 characters, visible ASCII of the host name only): the name
// of this device's relay key at the service.
std::string device_name();

// What the desktop's launches hand the gateway: the signed-in member's relay key and the local
// keys issued for their tools, kept in memory only and handed to every gateway that starts, so
// that a tool's base URL and key keep working across a restart. A change of signed-in user (none
// at sign-out) gives the relay key back and forgets the local keys. Safe to use from several threads;
// calls to the gateway are made one at a time.
class LaunchSession {
 public:
  explicit LaunchSession(std::shared_ptr<gateway::GatewayState> gateway);

  // Who is signed in now (the user of the last `usage_set_user`); another one or none takes the
  // relay key back.
  void set_user(const std::optional<std::string>& user);
  RelayStatus relay_status();
  // Throws LaunchRefused unless `relay.user` is signed in and the gateway took the key.
  void hand_over(const HandOverArguments& relay);
  // The account's base URL and local key: the one held, else a new one. Throws LaunchRefused.
  PreparedAccount prepare(const PrepareArguments& account);
  // The gateway revokes the account's key; the next prepare issues a new one.
  void revoke(std::int64_t account);
  // What the terminal of a prepared account is given. Throws LaunchRefused ("not_prepared").
  PreparedLaunch prepared(std::int64_t account);

  // A gateway started: it is handed the relay key and the local keys held. Failures are logged.
  void gateway_started(const gateway::GatewayEndpoint& endpoint);

 private:
  struct Relay {
    std::string user;
    std::string relay_key;
    std::string service_url;
  };
  struct Account {
    AccountKind kind;
    Family family;
    LocalKey local_key;
  };

  gateway::GatewayEndpoint running_gateway();
  bool relay_held() const;
  void give_relay_back();
  LocalKey issue(const gateway::GatewayEndpoint& endpoint, std::int64_t account, AccountKind kind);
  void revoke_in_gateway(const gateway::GatewayEndpoint& endpoint, std::int64_t account,
                         const std::string& key_id);
  void install(const gateway::GatewayEndpoint& endpoint, std::int64_t account, const Account& held);
  void log(const std::string& line) const;

  std::shared_ptr<gateway::GatewayState> gateway_;
  std::mutex lock_;
  std::optional<std::string> user_;
  std::optional<Relay> relay_;
  std::map<std::int64_t, Account> accounts_;
};

}  // namespace zemko::launch
