/*
 * Makes, checks and keeps the local keys of accounts, together with the relay hand-over they
 * depend on. Issuing a key and installing a new one both pass through one capacity check, which
 * also creates the account's entry and updates its kind; revoking the last key removes the entry
 * again. Route checks read the same map through a comparison that visits all keys of the account.
 * A changed or withdrawn relay key empties that map, so a key's life is bounded by the hand-over
 * it was used under.
 */
#include "account_keys.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "bearer_auth.h"

namespace zemko::gateway {
namespace {

// 2^53 - 1, which has 16 digits: the length check in `parse_account_id` relies on that.
constexpr std::int64_t kLargestAccountId = 9'007'199'254'740'991;
constexpr std::string_view kKeyPrefix = "zlk_";

// `bytes` random bytes from the system's generator, as lowercase hexadecimal digits.
std::string random_hex(std::size_t bytes) {
  // Room for 32 bytes, so `bytes` must not be larger; the calls below ask for 8 and 32.
  std::array<unsigned char, 32> random;
  std::size_t filled = 0;
  while (filled < bytes) {
    // The call may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // carries on from `filled` until all are there.
    ssize_t got = ::getrandom(random.data() + filled, bytes - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::system_error(errno, std::generic_category(), "make a local key");
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes; ++i) {
    // High half first: the byte 0xA7 becomes `a7`, and the text is twice as long as `bytes`.
    text += kHex[random[i] >> 4];
    text += kHex[random[i] & 0x0F];
  }
  return text;
}

bool is_lowercase_hex(std::string_view text, std::size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

bool is_local_key_id(std::string_view text) { return is_lowercase_hex(text, 16); }

bool is_local_key(std::string_view text) {
  return text.starts_with(kKeyPrefix) && is_lowercase_hex(text.substr(kKeyPrefix.size()), 64);
}

std::optional<AccountKind> account_kind_from(std::string_view text) {
  if (text == "CLOUD_SYNC") return AccountKind::cloud_sync;
  if (text == "LOCAL") return AccountKind::local;
  return std::nullopt;
}

const char* account_kind_name(AccountKind kind) {
  return kind == AccountKind::cloud_sync ? "CLOUD_SYNC" : "LOCAL";
}

std::optional<std::int64_t> parse_account_id(std::string_view text) {
  // At most 16 digits keep the sum below far from overflow. Refusing a leading zero also refuses
  // `0` itself and gives an id a single spelling.
  if (text.empty() || text.size() > 16 || text.front() == '0') return std::nullopt;
  std::int64_t id = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + (c - '0');
  }
  // Sixteen digits can still be too large: 9007199254740992 gets this far and is refused.
  if (id > kLargestAccountId) return std::nullopt;
  return id;
}

// Checks both limits before it changes anything, so a refusal leaves the map and the kind as they
// were. With 256 accounts held, a further account is refused while a known one may still grow to 8
// keys.
AccountKeys::Account* AccountKeys::room_for_key(std::int64_t account, AccountKind kind) {
  auto found = accounts_.find(account);
  if (found == accounts_.end()) {
    if (accounts_.size() >= kAccounts) return nullptr;
    found = accounts_.emplace(account, Account{kind, {}}).first;
  }
  if (found->second.keys.size() >= kKeysPerAccount) return nullptr;
  found->second.kind = kind;
  return &found->second;
}

std::optional<IssuedKey> AccountKeys::issue(std::int64_t account, AccountKind kind,
                                            std::int64_t now) {
  Account* entry = room_for_key(account, kind);
  if (!entry) return std::nullopt;
  Key key{random_hex(8), std::string(kKeyPrefix) + random_hex(32), now};
  // Copied rather than moved, since the result below still reads `key`.
  entry->keys.push_back(key);
  return IssuedKey{{key.id, account, kind, now}, key.secret};
}

std::optional<LocalKeyView> AccountKeys::install(std::int64_t account, AccountKind kind,
                                                 IssuedKey key) {
  // The id is looked up before room is asked for, so a key can be replaced even when its account
  // is full.
  auto found = accounts_.find(account);
  if (found != accounts_.end()) {
    auto& keys = found->second.keys;
    auto same = std::find_if(keys.begin(), keys.end(),
                             [&](const Key& held) { return held.id == key.view.id; });
    if (same != keys.end()) {
      found->second.kind = kind;
      *same = Key{key.view.id, std::move(key.secret), key.view.created_at};
      return LocalKeyView{same->id, account, kind, same->created_at};
    }
  }
  Account* entry = room_for_key(account, kind);
  if (!entry) return std::nullopt;
  entry->keys.push_back({key.view.id, std::move(key.secret), key.view.created_at});
  return LocalKeyView{key.view.id, account, kind, key.view.created_at};
}

std::vector<LocalKeyView> AccountKeys::list(std::int64_t account) const {
  std::vector<LocalKeyView> views;
  auto found = accounts_.find(account);
  if (found == accounts_.end()) return views;
  for (const auto& key : found->second.keys)
    views.push_back({key.id, account, found->second.kind, key.created_at});
  return views;
}

bool AccountKeys::revoke(std::int64_t account, std::string_view id) {
  auto found = accounts_.find(account);
  if (found == accounts_.end()) return false;
  auto& keys = found->second.keys;
  auto key = std::find_if(keys.begin(), keys.end(), [&](const Key& k) { return k.id == id; });
  if (key == keys.end()) return false;
  keys.erase(key);
  // An account without keys would go on using one of the 256 places.
  if (keys.empty()) accounts_.erase(found);
  return true;
}

std::optional<AccountKind> AccountKeys::kind_for(std::int64_t account,
                                                 std::string_view presented) const {
  auto found = accounts_.find(account);
  if (found == accounts_.end()) return std::nullopt;
  bool matched = false;
  // The comparison stands left of `||` so that it also runs after a match; swapped, the time would
  // show which key matched.
  for (const auto& key : found->second.keys)
    matched = equal_in_constant_time(presented, key.secret) || matched;
  if (!matched) return std::nullopt;
  return found->second.kind;
}

void AccountKeys::hand_over(RelayHandOver relay) {
  // Compared before the old hand-over is overwritten. A first hand-over, or the same relay key
  // with another service address, keeps the local keys.
  if (relay_ && !equal_in_constant_time(relay.relay_key, relay_->relay_key)) accounts_.clear();
  relay_ = std::move(relay);
}

void AccountKeys::take_back() {
  relay_.reset();
  accounts_.clear();
}

}  // namespace zemko::gateway
