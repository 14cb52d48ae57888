// AI-account credentials, master-key checks and relay keys on SQL.
#include "store/credential_store.hpp"

#include <stdexcept>

#include "domain/clock.hpp"
#include "domain/credential_rules.hpp"
#include "domain/failure.hpp"
#include "store/ai_account_scope.hpp"
#include "store/event_log.hpp"
#include "store/sql_text.hpp"

namespace zemko {
namespace {

using db::Access;
using db::Connection;
using db::Row;
using db::Value;

// read_record reads these by position, so the order is fixed. The sealed secret is not in the
// list, which keeps it out of every CredentialRecord.
constexpr std::string_view record_columns =
    "c.kind, c.base_url, c.last_four, c.set_at, c.set_by, u.email";
// The order read_relay_key expects. revoke_relay_key appends team_id as column 4, so a column
// added here moves that one as well.
constexpr std::string_view relay_key_columns = "id, name, created_at, last_used_at";

// What the operations check of an account before they touch its credential, together with the
// target their events name.
struct AccountTarget {
  std::string ai_type;
  std::string usage_scope;
  bool trashed = false;
  EventTarget event_target;
};

// The account `id` as `scope` sees it, else not_found.
AccountTarget account_in(Connection& connection, const AiAccountScope& scope, std::int64_t id) {
  const Conditions where = account_seen_by(scope, id);
  const db::Rows rows =
      connection.query(sql({"SELECT a.ai_type, a.usage_scope, a.trashed, a.name FROM ai_accounts a",
                            where.clause()}),
                       where.params());
  // Whether the account is missing, belongs to another team or is not bound to the scope's user is
  // not told apart.
  if (rows.empty()) throw Failure("not_found");
  return AccountTarget{rows.front().text(0), rows.front().text(1), rows.front().integer(2) != 0,
                       EventTarget{"ai_account", id, rows.front().text(3)}};
}

AccountTarget team_account(Connection& connection, std::int64_t team_id, std::int64_t id) {
  // Without a bound user the team is the only condition; the operations that change a credential
  // look their account up this way.
  return account_in(connection, AiAccountScope{team_id, std::nullopt}, id);
}

std::optional<std::string> optional_text(const Row& row, std::size_t column) {
  // NULL has to be caught before the column is read as text. An empty string is a value and comes
  // back as one, not as none.
  if (std::holds_alternative<std::nullptr_t>(row.values.at(column))) return std::nullopt;
  return row.text(column);
}

CredentialRecord read_record(Connection& connection, std::int64_t ai_account_id) {
  // The join brings the email of whoever set the credential, so a credential reads as set only
  // together with that user's row.
  const db::Rows rows =
      connection.query(sql({"SELECT ", record_columns,
                            " FROM ai_account_credentials c JOIN users u ON u.id = c.set_by "
                            "WHERE c.ai_account_id = $1"}),
                       {ai_account_id});
  // No credential is a normal answer and not a failure: callers look at `set`, which is false
  // here.
  if (rows.empty()) return CredentialRecord{};
  const Row& row = rows.front();
  return CredentialRecord{true,        row.text(0),    optional_text(row, 1),
                          row.text(2), row.integer(3), row.integer(4),
                          row.text(5)};
}

Value optional_value(const std::optional<std::string>& text) {
  // None is stored as NULL and not as an empty string, so that optional_text gives none back.
  return text ? Value(*text) : Value(nullptr);
}

// How often a key's last use is written: a relay call should not cost a write for it.
constexpr std::int64_t key_use_resolution_seconds = 60;

// What events tell of a credential: its kind and where it is sent, never the secret.
std::vector<FieldChange> credential_changes(const CredentialRecord& before,
                                            const CredentialRecord& after) {
  const auto kind = [](const CredentialRecord& record) {
    // The kind of a record that is not set is an empty string; turned into none, it makes an event
    // say that there was no credential.
    return record.set ? std::optional(record.kind) : std::nullopt;
  };
  std::vector<FieldChange> changes;
  // A first credential without a base_url gives one change, the kind from none to its value. A new
  // secret of the same kind for the same base_url gives an empty list; set_credential records its
  // event even so.
  if (kind(before) != kind(after)) changes.push_back({"kind", kind(before), kind(after)});
  if (before.base_url != after.base_url) {
    changes.push_back({"base_url", before.base_url, after.base_url});
  }
  return changes;
}

void record_removal(Connection& connection, std::int64_t team_id, const EventOrigin& origin,
                    const AccountTarget& account, const CredentialRecord& removed) {
  // Comparing with an empty record lists the kind, and the base_url if there was one, as gone. The
  // caller must pass the record as read before the deletion.
  event_log::record(connection, team_id, origin, "credential_removed", account.event_target,
                    credential_changes(removed, CredentialRecord{}));
}

EventTarget relay_key_target(const RelayKey& key) {
  // The event knows the key by id and name; RelayKey does not hold the hash, so it cannot end up
  // in the log.
  return EventTarget{"relay_key", key.id, key.name};
}

RelayKey read_relay_key(const Row& row) {
  return RelayKey{row.integer(0), row.text(1), row.integer(2), row.optional_integer(3)};
}

}  // namespace

CredentialRecord CredentialStore::credential(const AiAccountScope& scope,
                                             std::int64_t ai_account_id) {
  CredentialRecord record;
  database_.transact(Access::read, [&](Connection& connection) {
    // Called for its not_found alone: an account outside the scope must not show whether it has a
    // credential.
    account_in(connection, scope, ai_account_id);
    record = read_record(connection, ai_account_id);
  });
  return record;
}

CredentialRecord CredentialStore::set_credential(std::int64_t team_id, std::int64_t ai_account_id,
                                                 const NewCredential& credential,
                                                 const EventOrigin& origin) {
  CredentialRecord record;
  database_.transact(Access::write, [&](Connection& connection) {
    const AccountTarget account = team_account(connection, team_id, ai_account_id);
    // These checks run in the write's own transaction, against the account as it is now. Their
    // order decides the answer: a trashed local account is reported as trashed.
    if (account.trashed) throw Failure("account_trashed");
    if (account.usage_scope != cloud_sync_scope) throw Failure("account_is_local");
    // The result is not used, so a base_url that does not fit the account's type can be refused
    // only by an exception, which leaves the old credential in place.
    check_credential_target(account.ai_type, credential.base_url);
    // Must be read before the deletion: it decides between a set and a replaced event and gives
    // the old side of the changes.
    const CredentialRecord before = read_record(connection, ai_account_id);
    // Deleting first keeps one credential per account whether or not there was one before. Both
    // statements share the transaction, so a failed insert does not lose the old credential.
    connection.execute("DELETE FROM ai_account_credentials WHERE ai_account_id = $1",
                       {ai_account_id});
    connection.execute(
        "INSERT INTO ai_account_credentials (ai_account_id, team_id, kind, base_url, key_id, "
        "sealed, last_four, set_at, set_by) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
        {ai_account_id, team_id, credential.kind, optional_value(credential.base_url),
         credential.sealed.key_id, credential.sealed.box, credential.last_four, unix_now(),
         credential.set_by});
    // Read back because the answer needs the setter's email, which NewCredential does not hold,
    // and the time that was stored.
    record = read_record(connection, ai_account_id);
    event_log::record(connection, team_id, origin,
                      before.set ? "credential_replaced" : "credential_set", account.event_target,
                      credential_changes(before, record));
  });
  return record;
}

CredentialRecord CredentialStore::repoint_credential(std::int64_t team_id,
                                                     std::int64_t ai_account_id,
                                                     const std::optional<std::string>& base_url,
                                                     const EventOrigin& origin) {
  CredentialRecord record;
  database_.transact(Access::write, [&](Connection& connection) {
    const AccountTarget account = team_account(connection, team_id, ai_account_id);
    record = read_record(connection, ai_account_id);
    // A stored secret is not carried over to another base_url: it is deleted and has to be set
    // again. Two unset addresses are equal, so such a credential stays. The caller sees from `set`
    // in the answer whether one is left.
    if (record.set && record.base_url != base_url) {
      connection.execute("DELETE FROM ai_account_credentials WHERE ai_account_id = $1",
                         {ai_account_id});
      // Has to come before the record is emptied below, since the event takes the old kind and
      // base_url from it.
      record_removal(connection, team_id, origin, account, record);
      record = CredentialRecord{};
    }
  });
  return record;
}

void CredentialStore::remove_credential(std::int64_t team_id, std::int64_t ai_account_id,
                                        const EventOrigin& origin) {
  database_.transact(Access::write, [&](Connection& connection) {
    const AccountTarget account = team_account(connection, team_id, ai_account_id);
    const CredentialRecord removed = read_record(connection, ai_account_id);
    // Leaves the lambda only. Removing a credential that is not there succeeds and writes no
    // event, so the call can be repeated.
    if (!removed.set) return;
    connection.execute("DELETE FROM ai_account_credentials WHERE ai_account_id = $1",
                       {ai_account_id});
    record_removal(connection, team_id, origin, account, removed);
  });
}

std::vector<KeyCheck> CredentialStore::key_checks() {
  std::vector<KeyCheck> checks;
  database_.transact(Access::read, [&](Connection& connection) {
    for (const Row& row :
         connection.query("SELECT key_id, check_value FROM master_keys ORDER BY key_id", {})) {
      checks.push_back(KeyCheck{row.integer(0), row.text(1)});
    }
  });
  return checks;
}

void CredentialStore::register_key_check(const KeyCheck& check) {
  database_.transact(Access::write, [&](Connection& connection) {
    const db::Rows rows =
        connection.query("SELECT check_value FROM master_keys WHERE key_id = $1", {check.key_id});
    if (!rows.empty()) {
      // The first value registered for a key id stays. The same value again changes nothing; a
      // different one means that another key is in use under this id.
      if (rows.front().text(0) != check.check_value) throw Failure("master_key_mismatch");
      return;
    }
    connection.execute(
        "INSERT INTO master_keys (key_id, check_value, created_at) VALUES ($1, $2, $3)",
        {check.key_id, check.check_value, unix_now()});
  });
}

void CredentialStore::drop_key_checks_except(std::int64_t key_id) {
  database_.transact(Access::write, [&](Connection& connection) {
    // Every secret must have been resealed under `key_id` before this call. The test shares the
    // transaction with the deletion, and it throws a logic_error because a caller that comes too
    // early has its steps in the wrong order.
    if (!connection
             .query("SELECT 1 FROM ai_account_credentials WHERE key_id <> $1 LIMIT 1", {key_id})
             .empty()) {
      throw std::logic_error("secrets are still sealed with an older master key");
    }
    connection.execute("DELETE FROM master_keys WHERE key_id <> $1", {key_id});
  });
}

std::vector<StoredSecret> CredentialStore::secrets_sealed_outside(std::int64_t key_id,
                                                                  std::int64_t limit) {
  std::vector<StoredSecret> secrets;
  database_.transact(Access::read, [&](Connection& connection) {
    // There is no position to pass on: resealed rows no longer match, so the next call starts with
    // those left. With 250 old secrets and a limit of 100, a caller that reseals each batch gets
    // 100, 100, 50 and then an empty list, the sign that it is done.
    for (const Row& row : connection.query(
             "SELECT team_id, ai_account_id, key_id, sealed FROM ai_account_credentials "
             "WHERE key_id <> $1 ORDER BY ai_account_id LIMIT $2",
             {key_id, limit})) {
      secrets.push_back(StoredSecret{SecretBinding{row.integer(0), row.integer(1)},
                                     SealedSecret{row.integer(2), row.text(3)}});
    }
  });
  return secrets;
}

void CredentialStore::reseal(const StoredSecret& old_secret, const SealedSecret& fresh) {
  database_.transact(Access::write, [&](Connection& connection) {
    // Writes only if the row still holds the secret that was read. If a member has set a new
    // credential meanwhile, no row matches and the new one stays; the caller is not told. The
    // time, setter and last four characters stay as they were, since the secret itself is the
    // same.
    connection.execute(
        "UPDATE ai_account_credentials SET key_id = $1, sealed = $2 "
        "WHERE ai_account_id = $3 AND key_id = $4 AND sealed = $5",
        {fresh.key_id, fresh.box, old_secret.binding.ai_account_id, old_secret.sealed.key_id,
         old_secret.sealed.box});
  });
}

std::vector<std::int64_t> CredentialStore::key_ids_in_use() {
  std::vector<std::int64_t> ids;
  database_.transact(Access::read, [&](Connection& connection) {
    // The master keys that are still needed to open what is stored; an empty list when no
    // credential is.
    for (const Row& row : connection.query(
             "SELECT DISTINCT key_id FROM ai_account_credentials ORDER BY key_id", {})) {
      ids.push_back(row.integer(0));
    }
  });
  return ids;
}

RelayKey CredentialStore::create_relay_key(const NewRelayKey& key, std::int64_t limit,
                                           const EventOrigin& origin) {
  RelayKey created;
  database_.transact(Access::write, [&](Connection& connection) {
    // Counted in the transaction that inserts. With a limit of 5, a user holding 4 keys gets a
    // fifth, and one holding 5 is refused. COUNT gives a row even for no keys, so front() is
    // there.
    const std::int64_t held =
        connection.query("SELECT COUNT(*) FROM relay_keys WHERE user_id = $1", {key.user_id})
            .front()
            .integer(0);
    if (held >= limit) throw Failure("relay_key_limit_reached");
    // RETURNING hands back the id the database gave, in the column order read_relay_key needs.
    const db::Rows rows = connection.query(
        sql({"INSERT INTO relay_keys (team_id, user_id, name, key_hash, created_at) VALUES "
             "($1, $2, $3, $4, $5) RETURNING ",
             relay_key_columns}),
        {key.team_id, key.user_id, key.name, key.key_hash, unix_now()});
    created = read_relay_key(rows.front());
    event_log::record(connection, key.team_id, origin, "relay_key_created",
                      relay_key_target(created));
  });
  return created;
}

std::vector<RelayKey> CredentialStore::relay_keys(std::int64_t user_id) {
  std::vector<RelayKey> keys;
  database_.transact(Access::read, [&](Connection& connection) {
    for (const Row& row : connection.query(
             sql({"SELECT ", relay_key_columns, " FROM relay_keys WHERE user_id = $1 ORDER BY id"}),
             {user_id})) {
      keys.push_back(read_relay_key(row));
    }
  });
  return keys;
}

void CredentialStore::revoke_relay_key(std::int64_t user_id, std::int64_t id,
                                       const EventOrigin& origin) {
  database_.transact(Access::write, [&](Connection& connection) {
    // The user's id is part of the condition, so another user's key reads as not_found. The row is
    // read before it is deleted because the event needs the key's name and team.
    const db::Rows rows = connection.query(sql({"SELECT ", relay_key_columns,
                                                ", team_id FROM relay_keys WHERE id = $1 AND "
                                                "user_id = $2"}),
                                           {id, user_id});
    if (rows.empty()) throw Failure("not_found");
    connection.execute("DELETE FROM relay_keys WHERE id = $1", {id});
    event_log::record(connection, rows.front().integer(4), origin, "relay_key_revoked",
                      relay_key_target(read_relay_key(rows.front())));
  });
}

std::optional<RelayCaller> CredentialStore::use_relay_key(const std::string& key_hash) {
  std::optional<RelayCaller> caller;
  database_.transact(Access::write, [&](Connection& connection) {
    // Each run of the body starts from none, so a run that finds no key cannot return a caller
    // left by an earlier one.
    caller.reset();
    // An unknown key, a member who is not active and a team that is not active all give none, and
    // the key's last use is then left alone.
    const db::Rows rows = connection.query(
        "SELECT k.id, k.user_id, k.team_id FROM relay_keys k JOIN users u ON u.id = k.user_id "
        "JOIN teams t ON t.id = k.team_id WHERE k.key_hash = $1 AND u.status = 'active' AND "
        "t.status = 'active'",
        {key_hash});
    if (rows.empty()) return;
    caller = RelayCaller{rows.front().integer(0), rows.front().integer(1), rows.front().integer(2)};
    // Written on every use, hence the write transaction; relay_grant spaces this write out
    // instead.
    connection.execute("UPDATE relay_keys SET last_used_at = $1 WHERE id = $2",
                       {unix_now(), caller->key_id});
  });
  return caller;
}

RelayGrant CredentialStore::relay_grant(const std::string& key_hash, std::int64_t ai_account_id,
                                        const EventOrigin& origin) {
  RelayGrant grant;
  std::optional<std::int64_t> last_used_at;
  try {
    // Both results are filled through references, so what read_grant stored before it threw is
    // still there for the handler below.
    read_grant(key_hash, ai_account_id, grant, last_used_at);
  } catch (const Failure& failure) {
    // A key nobody holds names no account: only a member's refused calls are counted.
    if (grant.caller.user_id != 0) count_refused_call(grant.caller, failure.code(), origin);
    // Passes the same failure on, so counting it does not change the caller's answer.
    throw;
  }
  const std::int64_t now = unix_now();
  // With a last use at 1000, a call at 1059 writes nothing (1000 <= 999 is false) and one at 1060
  // does. A key that was not used before is written at once.
  if (!last_used_at || *last_used_at <= now - key_use_resolution_seconds) {
    database_.transact(Access::write, [&](Connection& connection) {
      connection.execute("UPDATE relay_keys SET last_used_at = $1 WHERE id = $2",
                         {now, grant.caller.key_id});
    });
  }
  return grant;
}

void CredentialStore::count_refused_call(const RelayCaller& caller, const std::string& reason,
                                         const EventOrigin& origin) {
  database_.transact(Access::write, [&](Connection& connection) {
    // The origin is copied so that the member behind the key can be entered as the actor, which is
    // known only once the key has been read.
    EventOrigin member = origin;
    member.actor_id = caller.user_id;
    event_log::count(connection, caller.team_id, member, "relay_call_refused",
                     event_log::member_target(connection, caller.user_id), reason);
  });
}

void CredentialStore::read_grant(const std::string& key_hash, std::int64_t ai_account_id,
                                 RelayGrant& grant, std::optional<std::int64_t>& last_used_at) {
  // One statement for the key, its member, the account as that member sees it (owners and
  // admins every account of their team, members those bound to them) and its credential: a
  // relay call reads all of it from the database every time, at the cost of one read.
  database_.transact(Access::read, [&](Connection& connection) {
    // The LEFT JOINs keep the key's row when the account or its credential is missing, so the
    // checks below can name the exact reason. Inner joins would give no row, and each of these
    // cases would read as unauthorized.
    const db::Rows rows = connection.query(
        "SELECT k.id, k.user_id, k.team_id, k.last_used_at, a.id, a.ai_type, a.usage_scope, "
        "a.trashed, c.kind, c.base_url, c.key_id, c.sealed, a.monthly_token_budget, "
        "u.monthly_token_budget FROM relay_keys k "
        "JOIN users u ON u.id = k.user_id JOIN teams t ON t.id = k.team_id "
        "LEFT JOIN ai_accounts a ON a.id = $2 AND a.team_id = k.team_id AND (u.role <> 'member' "
        "OR EXISTS (SELECT 1 FROM ai_account_binds b WHERE b.ai_account_id = a.id AND "
        "b.user_id = k.user_id)) "
        "LEFT JOIN ai_account_credentials c ON c.ai_account_id = a.id "
        "WHERE k.key_hash = $1 AND u.status = 'active' AND t.status = 'active'",
        {key_hash, ai_account_id});
    // Thrown before the caller is filled in, so relay_grant sees user id 0 and counts nothing.
    if (rows.empty()) throw Failure("unauthorized");
    const Row& row = rows.front();
    // Must come before the checks that follow: their refusals are counted for this member.
    grant.caller = RelayCaller{row.integer(0), row.integer(1), row.integer(2)};
    last_used_at = row.optional_integer(3);
    // A NULL id means that no account was joined, so its other columns are NULL too. This check
    // therefore has to precede those that read them.
    if (!row.optional_integer(4)) throw Failure("not_found");
    if (row.integer(7) != 0) throw Failure("account_trashed");
    if (row.text(6) != cloud_sync_scope) throw Failure("account_is_local");
    // key_id stands for the whole credential: it is NULL when the join found none.
    if (!row.optional_integer(10)) throw Failure("credential_not_set");
    grant.ai_account_id = ai_account_id;
    grant.ai_type = row.text(5);
    grant.kind = row.text(8);
    grant.base_url = optional_text(row, 9);
    // The same pair, team and account, that set_credential stores with the secret. The secret
    // leaves here still sealed.
    grant.secret = StoredSecret{SecretBinding{grant.caller.team_id, ai_account_id},
                                SealedSecret{row.integer(10), row.text(11)}};
    // Tests whether a budget is there, not its size: a budget of 0 also makes the call reserve,
    // and so be refused.
    grant.budgeted = row.optional_integer(12) || row.optional_integer(13);
  });
}

}  // namespace zemko
