/*
 * Keeps one user's relay key and the local keys of prepared accounts in step with the running
 * gateway, by control calls whose answer status decides what happens next. set_user has to come
 * first, as hand_over takes a relay key for that user and no other; prepare then issues or reuses
 * an account's key, and prepared reads it back for the terminal. gateway_started sends what is
 * held to a gateway that has come up. The public methods hold lock_ through their gateway calls,
 * so a slow gateway makes other callers wait. The private helpers count on that lock and must not
 * take it again, since std::mutex is not recursive.
 */
#include "launch/launch_session.h"

#include <unistd.h>

#include <array>

#include "launch/control_client.h"

namespace zemko::launch {
namespace {

constexpr std::size_t kDeviceNameLimit = 64;
// Twelve bytes but ten characters, which is why device_name takes two off the size.
constexpr std::string_view kDevicePrefix = "Desktop — ";

// For account 7 this is `/control/accounts/7/keys`; calls about one key add `/` and its id.
std::string keys_path(std::int64_t account) {
  return "/control/accounts/" + std::to_string(account) + "/keys";
}

// The account and the family are both in the path: account 7 ends in `/accounts/7/openai/v1` or
// `/accounts/7/anthropic`.
std::string base_url(const gateway::GatewayEndpoint& endpoint, std::int64_t account,
                     Family family) {
  return "http://" + endpoint.address + "/accounts/" + std::to_string(account) +
         (family == Family::openai ? "/openai/v1" : "/anthropic");
}

// For answers that have no message of their own: a 500 to a hand-over reads "gateway_refused: the
// gateway answered 500 to the relay key".
[[noreturn]] void refuse_answer(const char* call, const ControlAnswer& answer) {
  throw LaunchRefused(std::string("gateway_refused: the gateway answered ") +
                      std::to_string(answer.status) + " to " + call);
}

// The issued key of a `201` answer, when it has the shape the gateway gives it.
std::optional<LocalKey> issued_key(const Json& body) {
  // The keys are looked for before `[]` is used, because `[]` on a const Json must not be given a
  // key that is absent.
  if (!body.is_object() || !body.contains("localKey") || !body.contains("key")) return std::nullopt;
  const Json& view = body["localKey"];
  if (!view.is_object() || !view.contains("id") || !view["id"].is_string() ||
      !view.contains("createdAt") || !view["createdAt"].is_number_integer() ||
      !body["key"].is_string())
    return std::nullopt;
  return LocalKey{view["id"].get<std::string>(), body["key"].get<std::string>(),
                  view["createdAt"].get<std::int64_t>()};
}

}  // namespace

std::string device_name() {
  std::array<char, 256> host{};
  // One byte less than the array is offered, so the last byte stays zero and a cut-off name still
  // ends. A failed call leaves an empty name, which becomes "unnamed".
  if (::gethostname(host.data(), host.size() - 1) != 0) host[0] = '\0';
  // Room for the host name is 64 - (12 - 2) = 54 characters.
  std::string name(kDevicePrefix);
  // The prefix's dash is one character of three bytes.
  const std::size_t room = kDeviceNameLimit - (kDevicePrefix.size() - 2);
  std::string shown;
  // Spaces, control characters and the bytes of non-ASCII characters are skipped, not replaced:
  // "my pc" is shown as "mypc".
  for (const char c : std::string(host.data()))
    if (c > ' ' && c < 127 && shown.size() < room) shown.push_back(c);
  return name + (shown.empty() ? "unnamed" : shown);
}

LaunchSession::LaunchSession(std::shared_ptr<gateway::GatewayState> gateway)
    : gateway_(std::move(gateway)) {}

void LaunchSession::set_user(const std::optional<std::string>& user) {
  std::lock_guard guard(lock_);
  // The same user again changes nothing, so a repeated call does not cost the tools their keys.
  if (user == user_) return;
  give_relay_back();
  user_ = user;
}

RelayStatus LaunchSession::relay_status() {
  std::lock_guard guard(lock_);
  // Answers from memory without asking the gateway, so it works while none is running.
  return {relay_held(), device_name()};
}

void LaunchSession::hand_over(const HandOverArguments& relay) {
  std::lock_guard guard(lock_);
  // An empty user_ equals no string, so this also refuses when nobody is signed in.
  if (user_ != relay.user)
    throw LaunchRefused("not_signed_in: the relay key is not for the signed-in user");
  const auto endpoint = running_gateway();
  const auto answer =
      control_call(endpoint, "PUT", "/control/relay",
                   Json{{"relayKey", relay.relay_key}, {"serviceUrl", relay.service_url}});
  if (answer.status == 400)
    throw LaunchRefused(
        "invalid_relay_key: the gateway takes no such relay key or service address");
  if (answer.status != 200) refuse_answer("the relay key", answer);
  // Another key ended the gateway's local keys.
  if (relay_ && relay_->relay_key != relay.relay_key) accounts_.clear();
  // Reached after a 200 alone; a refused or unreachable gateway leaves the earlier relay key and
  // the accounts as they were.
  relay_ = Relay{relay.user, relay.relay_key, relay.service_url};
}

PreparedAccount LaunchSession::prepare(const PrepareArguments& account) {
  std::lock_guard guard(lock_);
  const auto endpoint = running_gateway();
  // A local account passes without a relay key, as it runs on the member's own credential.
  if (account.kind == AccountKind::cloud_sync && !relay_held())
    throw LaunchRefused("signed_out: no relay key is held for the signed-in user");
  auto found = accounts_.find(account.account);
  // A key is issued for one kind, so an account that changes kind needs a new one. The old key is
  // revoked before it is erased: if the gateway refuses, the exception leaves the entry in place
  // and a later call can try again.
  if (found != accounts_.end() && found->second.kind != account.kind) {
    revoke_in_gateway(endpoint, account.account, found->second.local_key.id);
    accounts_.erase(found);
    found = accounts_.end();
  }
  if (found == accounts_.end()) {
    // When issue throws, nothing has been added and the next prepare starts afresh.
    auto key = issue(endpoint, account.account, account.kind);
    found = accounts_.emplace(account.account, Account{account.kind, account.family, key}).first;
  }
  // The family is not part of the key, so a held key is reused and just the route changes. The
  // last family asked for is the one prepared will give the terminal.
  found->second.family = account.family;
  return {base_url(endpoint, account.account, account.family), found->second.local_key};
}

void LaunchSession::revoke(std::int64_t account) {
  std::lock_guard guard(lock_);
  auto found = accounts_.find(account);
  // An account without a held key is already in the wanted state, so revoking twice is no error.
  if (found == accounts_.end()) return;
  // A gateway that is not running holds no key; the next one is not handed this one.
  if (auto endpoint = gateway::running_endpoint(*gateway_))
    revoke_in_gateway(*endpoint, account, found->second.local_key.id);
  // Comes after the gateway's answer: a refused revocation throws above and the key stays held.
  accounts_.erase(found);
}

PreparedLaunch LaunchSession::prepared(std::int64_t account) {
  std::lock_guard guard(lock_);
  auto found = accounts_.find(account);
  // Checked before the gateway, so an account that was not prepared is reported as such even when
  // no gateway runs.
  if (found == accounts_.end())
    throw LaunchRefused("not_prepared: account " + std::to_string(account) + " was not prepared");
  const auto endpoint = running_gateway();
  const auto& held = found->second;
  return {held.kind, held.family, base_url(endpoint, account, held.family), held.local_key.key};
}

// Uses the endpoint it is given and does not ask for the running one. A refused key is logged and
// the next is still sent, but an unreachable gateway ends the whole round, because the catch is
// outside the loop. What is held stays held either way.
void LaunchSession::gateway_started(const gateway::GatewayEndpoint& endpoint) {
  std::lock_guard guard(lock_);
  try {
    if (relay_held()) {
      const auto answer =
          control_call(endpoint, "PUT", "/control/relay",
                       Json{{"relayKey", relay_->relay_key}, {"serviceUrl", relay_->service_url}});
      if (answer.status != 200)
        log("the gateway answered " + std::to_string(answer.status) + " to the relay key");
    }
    for (const auto& [account, held] : accounts_) install(endpoint, account, held);
  } catch (const ControlUnreachable& error) {
    log(error.what());
  }
}

// For calls that make no sense without a gateway; revoke and give_relay_back ask for the endpoint
// themselves because they can go on without one.
gateway::GatewayEndpoint LaunchSession::running_gateway() {
  auto endpoint = gateway::running_endpoint(*gateway_);
  if (!endpoint) throw LaunchRefused("gateway_not_running: the local gateway is not running");
  return *endpoint;
}

// A relay key counts as held only while its own user is the one signed in. Reads shared state, so
// the caller must hold lock_.
bool LaunchSession::relay_held() const { return relay_ && user_ && relay_->user == *user_; }

// The gateway's part may fail and is then logged; the keys are forgotten here regardless, so a
// change of user cannot be held up by a gateway that is down.
void LaunchSession::give_relay_back() {
  if (auto endpoint = gateway::running_endpoint(*gateway_)) {
    try {
      const auto answer = control_call(*endpoint, "DELETE", "/control/relay");
      if (answer.status != 200)
        log("the gateway answered " + std::to_string(answer.status) + " to the take-back");
    } catch (const ControlUnreachable& error) {
      log(error.what());
    }
  }
  relay_.reset();
  accounts_.clear();
}

LocalKey LaunchSession::issue(const gateway::GatewayEndpoint& endpoint, std::int64_t account,
                              AccountKind kind) {
  const auto answer =
      control_call(endpoint, "POST", keys_path(account), Json{{"kind", kind_name(kind)}});
  if (answer.status == 409)
    throw LaunchRefused("local_key_limit_reached: the gateway holds as many keys as it may");
  // A 201 whose body lacks the expected fields gives no key and is refused like a wrong status, so
  // no half-filled LocalKey gets into accounts_.
  auto key = answer.status == 201 ? issued_key(answer.body) : std::nullopt;
  if (!key) refuse_answer("a new local key", answer);
  return *key;
}

void LaunchSession::revoke_in_gateway(const gateway::GatewayEndpoint& endpoint,
                                      std::int64_t account, const std::string& key_id) {
  const auto answer = control_call(endpoint, "DELETE", keys_path(account) + "/" + key_id);
  // A key the gateway does not have is as good as revoked.
  if (answer.status != 200 && answer.status != 404) refuse_answer("the revocation", answer);
}

// Sends the id, key and creation time issued earlier, so a tool already started with that key can
// go on using it. Unlike issue it logs a refusal and does not throw.
void LaunchSession::install(const gateway::GatewayEndpoint& endpoint, std::int64_t account,
                            const Account& held) {
  const auto answer = control_call(endpoint, "PUT", keys_path(account) + "/" + held.local_key.id,
                                   Json{{"kind", kind_name(held.kind)},
                                        {"key", held.local_key.key},
                                        {"createdAt", held.local_key.created_at}});
  if (answer.status != 200)
    log("the gateway answered " + std::to_string(answer.status) + " to account " +
        std::to_string(account) + "'s local key");
}

void LaunchSession::log(const std::string& line) const {
  // The log callback may be unset; the line is then dropped.
  if (gateway_->options.log) gateway_->options.log("[launch] " + line);
}

}  // namespace zemko::launch
