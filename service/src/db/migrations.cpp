#include "db/migrations.hpp"

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "domain/text_rules.hpp"

namespace zemko::db {
namespace {

struct Migration {
  std::int64_t version;
  std::vector<std::string> statements;
  // Work that SQL alone cannot do, run after the statements in the same transaction.
  void (*rewrite)(Connection&) = nullptr;
};

// A token column's sum over a group of usage records, as the usage buckets keep it: stopped at
// 2^53 (one past the largest stored count). A second may hold more records than a plain SUM
// of 64 bits can add, so the high and low 32 bits of each count are summed apart.
std::string capped_record_sum(std::string_view column) {
  const std::string c(column);
  const std::string high = "SUM(" + c + " / 4294967296)";
  const std::string total = high + " * 4294967296 + SUM(" + c + " % 4294967296)";
  return "CAST(CASE WHEN " + high + " >= 2097152 THEN 9007199254740992 WHEN " + total +
         " > 9007199254740992 THEN 9007199254740992 ELSE " + total + " END AS BIGINT)";
}

// What a table of usage buckets is kept by besides its width and start: the table's columns and
// the same taken from a usage record.
struct BucketKey {
  std::string_view table;
  std::string_view columns;
  std::string_view from_record;
};
constexpr BucketKey user_buckets{"usage_buckets", "user_id", "user_id"};
constexpr BucketKey team_buckets{"team_usage_buckets", "team_id, user_id, ai_account_id, model",
                                 "team_id, user_id, COALESCE(ai_account_id, 0), model"};
constexpr BucketKey team_series{"team_usage_series", "team_id", "team_id"};

// The buckets of one width made from the records stored before that width was kept.
std::string buckets_from_records(std::int64_t width, const BucketKey& key = user_buckets) {
  const std::string w = std::to_string(width);
  std::string sums;
  for (const std::string_view column : {"input_tokens", "cached_tokens", "cache_write_tokens",
                                        "output_tokens", "reasoning_tokens"}) {
    sums += capped_record_sum(column) + ", ";
  }
  const std::string columns(key.columns);
  const std::string from_record(key.from_record);
  return "INSERT INTO " + std::string(key.table) + " (" + columns +
         ", width, bucket_start, input_tokens, cached_tokens, cache_write_tokens, output_tokens, "
         "reasoning_tokens, record_count) SELECT " +
         from_record + ", " + w + ", occurred_at / " + w + " * " + w + ", " + sums +
         "COUNT(*) FROM usage_records GROUP BY " + from_record + ", occurred_at / " + w;
}

// Addresses were keyed by their ASCII letters in lower case, and are now keyed by NFKC with case
// folding. An address whose new key is its own takes it. Addresses that now share a key keep
// their old one, which only their exact form reaches, and hold the shared key apart, so that no
// new account takes it.
void rekey_addresses(Connection& connection) {
  std::map<std::string, std::vector<std::int64_t>> users_by_key;
  for (const Row& row : connection.query("SELECT id, email FROM users", {})) {
    users_by_key[email_key(row.text(1))].push_back(row.integer(0));
  }
  for (const auto& [key, users] : users_by_key) {
    const char* update = users.size() == 1
                             ? "UPDATE users SET email_key = $1 WHERE id = $2"
                             : "UPDATE users SET shared_address_key = $1 WHERE id = $2";
    for (const std::int64_t user : users) connection.execute(update, {key, user});
  }
}

// The schema is written once for both backends. The only dialect-specific piece is the
// generated primary key, spelled @ID@ here.
const std::vector<Migration>& migrations() {
  static const std::vector<Migration> all = {
      {1,
       {
           R"(CREATE TABLE teams (
                id @ID@,
                name TEXT NOT NULL,
                status TEXT NOT NULL,
                created_at BIGINT NOT NULL))",
           R"(CREATE TABLE users (
                id @ID@,
                team_id BIGINT NOT NULL REFERENCES teams(id),
                email TEXT NOT NULL,
                email_key TEXT NOT NULL UNIQUE,
                password_hash TEXT NOT NULL,
                display_name TEXT NOT NULL,
                user_type TEXT NOT NULL,
                role TEXT NOT NULL,
                status TEXT NOT NULL,
                created_at BIGINT NOT NULL,
                last_login_at BIGINT))",
           "CREATE INDEX users_by_team ON users(team_id, status, id)",
           R"(CREATE TABLE sessions (
                token_hash TEXT PRIMARY KEY,
                user_id BIGINT NOT NULL REFERENCES users(id),
                created_at BIGINT NOT NULL,
                expires_at BIGINT NOT NULL))",
           "CREATE INDEX sessions_by_user ON sessions(user_id)",
           R"(CREATE TABLE sign_in_failures (
                email_key TEXT PRIMARY KEY,
                failures BIGINT NOT NULL,
                last_failure_at BIGINT NOT NULL,
                locked_until BIGINT NOT NULL))",
           R"(CREATE TABLE invites (
                id @ID@,
                team_id BIGINT NOT NULL REFERENCES teams(id),
                role TEXT NOT NULL,
                short_code TEXT NOT NULL UNIQUE,
                token_hash TEXT NOT NULL UNIQUE,
                status TEXT NOT NULL,
                created_by BIGINT NOT NULL REFERENCES users(id),
                created_at BIGINT NOT NULL,
                expires_at BIGINT NOT NULL,
                used_at BIGINT,
                used_by BIGINT REFERENCES users(id)))",
           "CREATE INDEX invites_by_team ON invites(team_id, status, expires_at)",
       }},
      {2,
       {
           R"(CREATE TABLE ai_account_groups (
                id @ID@,
                team_id BIGINT NOT NULL REFERENCES teams(id),
                name TEXT NOT NULL,
                name_key TEXT NOT NULL,
                revision BIGINT NOT NULL,
                created_at BIGINT NOT NULL,
                updated_at BIGINT NOT NULL,
                UNIQUE (team_id, name_key)))",
           R"(CREATE TABLE ai_accounts (
                id @ID@,
                team_id BIGINT NOT NULL REFERENCES teams(id),
                name TEXT NOT NULL,
                account TEXT NOT NULL,
                search_key TEXT NOT NULL,
                ai_type TEXT NOT NULL,
                platform TEXT,
                account_type TEXT NOT NULL,
                usage_scope TEXT NOT NULL,
                dev_tools TEXT NOT NULL,
                auto_renew BIGINT NOT NULL,
                pinned BIGINT NOT NULL,
                trashed BIGINT NOT NULL,
                group_id BIGINT REFERENCES ai_account_groups(id),
                revision BIGINT NOT NULL,
                last_launched_at BIGINT,
                created_at BIGINT NOT NULL,
                updated_at BIGINT NOT NULL))",
           "CREATE INDEX ai_accounts_listed ON ai_accounts(team_id, trashed, pinned, id)",
           "CREATE INDEX ai_accounts_by_group ON ai_accounts(group_id, trashed)",
           R"(CREATE TABLE ai_account_binds (
                id @ID@,
                team_id BIGINT NOT NULL REFERENCES teams(id),
                ai_account_id BIGINT NOT NULL REFERENCES ai_accounts(id),
                user_id BIGINT NOT NULL REFERENCES users(id),
                created_at BIGINT NOT NULL,
                UNIQUE (ai_account_id, user_id)))",
           "CREATE INDEX ai_account_binds_by_user ON ai_account_binds(user_id, ai_account_id)",
           "CREATE INDEX ai_account_binds_by_team ON ai_account_binds(team_id, id)",
       }},
      {3,
       {
           R"(CREATE TABLE usage_records (
                id @ID@,
                team_id BIGINT NOT NULL REFERENCES teams(id),
                user_id BIGINT NOT NULL REFERENCES users(id),
                occurred_at BIGINT NOT NULL,
                model TEXT NOT NULL,
                input_tokens BIGINT NOT NULL,
                cached_tokens BIGINT NOT NULL,
                cache_write_tokens BIGINT NOT NULL,
                output_tokens BIGINT NOT NULL,
                reasoning_tokens BIGINT NOT NULL,
                created_at BIGINT NOT NULL))",
           "CREATE INDEX usage_by_time ON usage_records(user_id, occurred_at, id)",
           // Sums per user over days, hours and quarter hours, kept with every insert, so that
           // a summary reads about a hundred bucket rows instead of every record of its span.
           R"(CREATE TABLE usage_buckets (
                user_id BIGINT NOT NULL REFERENCES users(id),
                width BIGINT NOT NULL,
                bucket_start BIGINT NOT NULL,
                input_tokens BIGINT NOT NULL,
                cached_tokens BIGINT NOT NULL,
                cache_write_tokens BIGINT NOT NULL,
                output_tokens BIGINT NOT NULL,
                reasoning_tokens BIGINT NOT NULL,
                record_count BIGINT NOT NULL,
                PRIMARY KEY (user_id, width, bucket_start)))",
           R"(CREATE TABLE idempotency_keys (
                user_id BIGINT NOT NULL REFERENCES users(id),
                idem_key TEXT NOT NULL,
                body_hash TEXT NOT NULL,
                accepted BIGINT NOT NULL,
                created_at BIGINT NOT NULL,
                PRIMARY KEY (user_id, idem_key)))",
           "CREATE INDEX idempotency_keys_by_age ON idempotency_keys(created_at)",
       }},
      // Search within the name or within the account, never across the two: one folded column
      // each instead of both joined. Folding keeps the length, so the old key splits exactly.
      {4,
       {
           "ALTER TABLE ai_accounts ADD COLUMN search_name TEXT NOT NULL DEFAULT ''",
           "ALTER TABLE ai_accounts ADD COLUMN search_account TEXT NOT NULL DEFAULT ''",
           "UPDATE ai_accounts SET search_name = SUBSTR(search_key, 1, LENGTH(name)), "
           "search_account = SUBSTR(search_key, LENGTH(search_key) - LENGTH(account) + 1)",
           "ALTER TABLE ai_accounts DROP COLUMN search_key",
       }},
      {5,
       {
           // The member list's order (owner first, then by id) for its visible members, so
           // that a page reads its own rows instead of sorting the whole team.
           "CREATE INDEX users_listed ON users(team_id, (CASE WHEN role = 'owner' THEN 0 ELSE 1 "
           "END), id) WHERE status IN ('active', 'disabled')",
       }},
      {6,
       {
           // The reporter's id of a usage record: a user's record with a known id is a repeat,
           // however long after the first report and whichever request brings it.
           "ALTER TABLE usage_records ADD COLUMN record_id TEXT",
           "CREATE UNIQUE INDEX usage_records_once ON usage_records(user_id, record_id) "
           "WHERE record_id IS NOT NULL",
       }},
      {7,
       {
           // Buckets of minutes and seconds too, so that a summary reads buckets only, however
           // many records one second holds.
           buckets_from_records(60),
           buckets_from_records(1),
       }},
      {8,
       {
           // Failed sign-ins per address and throttle scope (a client that signed in to the
           // account before, or every other client), each row deleted once it no longer
           // matters; the old per-address counts carry over as the shared scope.
           R"(CREATE TABLE sign_in_throttle (
                email_key TEXT NOT NULL,
                scope TEXT NOT NULL,
                failures BIGINT NOT NULL,
                last_failure_at BIGINT NOT NULL,
                locked_until BIGINT NOT NULL,
                forgotten_at BIGINT NOT NULL,
                PRIMARY KEY (email_key, scope)))",
           "CREATE INDEX sign_in_throttle_by_age ON sign_in_throttle(forgotten_at)",
           "INSERT INTO sign_in_throttle SELECT email_key, '*', failures, last_failure_at, "
           "locked_until, CASE WHEN locked_until > last_failure_at + 900 THEN locked_until ELSE "
           "last_failure_at + 900 END FROM sign_in_failures",
           "DROP TABLE sign_in_failures",
           // The latest client keys each user signed in from.
           R"(CREATE TABLE sign_in_clients (
                user_id BIGINT NOT NULL REFERENCES users(id),
                client TEXT NOT NULL,
                signed_in_at BIGINT NOT NULL,
                PRIMARY KEY (user_id, client)))",
       }},
      {9,
       {
           // Set only on addresses that stored before look-alikes were told apart share
           // their key with another: each signs in only by its exact form.
           "ALTER TABLE users ADD COLUMN shared_address_key TEXT",
           "CREATE INDEX users_by_shared_address ON users(shared_address_key) "
           "WHERE shared_address_key IS NOT NULL",
       },
       rekey_addresses},
      {10,
       {
           // A keyed hash of every master key in use: a service started with another key file
           // refuses to start instead of sealing new secrets under a key nobody else has.
           R"(CREATE TABLE master_keys (
                key_id BIGINT PRIMARY KEY,
                check_value TEXT NOT NULL,
                created_at BIGINT NOT NULL))",
           // The credential of an AI account, sealed with the master key `key_id`; only its
           // kind, last four characters and who set it when are ever answered.
           R"(CREATE TABLE ai_account_credentials (
                ai_account_id BIGINT PRIMARY KEY REFERENCES ai_accounts(id),
                team_id BIGINT NOT NULL REFERENCES teams(id),
                kind TEXT NOT NULL,
                base_url TEXT,
                key_id BIGINT NOT NULL,
                sealed TEXT NOT NULL,
                last_four TEXT NOT NULL,
                set_at BIGINT NOT NULL,
                set_by BIGINT NOT NULL REFERENCES users(id)))",
           "CREATE INDEX ai_account_credentials_by_key ON ai_account_credentials(key_id)",
           // A member's keys for relay calls; only their hashes are kept.
           R"(CREATE TABLE relay_keys (
                id @ID@,
                team_id BIGINT NOT NULL REFERENCES teams(id),
                user_id BIGINT NOT NULL REFERENCES users(id),
                name TEXT NOT NULL,
                key_hash TEXT NOT NULL UNIQUE,
                created_at BIGINT NOT NULL,
                last_used_at BIGINT))",
           "CREATE INDEX relay_keys_by_user ON relay_keys(user_id, id)",
       }},
      {11,
       {
           // Which AI account a call went to and who recorded it: the relay records every call it
           // passes on; a call whose usage could not be read is kept with its answer's size.
           "ALTER TABLE usage_records ADD COLUMN ai_account_id BIGINT",
           "ALTER TABLE usage_records ADD COLUMN source TEXT NOT NULL DEFAULT 'desktop'",
           "ALTER TABLE usage_records ADD COLUMN unmetered_bytes BIGINT",
       }},
      {12,
       {
           // One row that the service rewrites to learn that the database takes writes: at
           // start, and while /readyz answers that it does not. `checks` counts the rewrites.
           R"(CREATE TABLE write_checks (
                id BIGINT PRIMARY KEY,
                checks BIGINT NOT NULL))",
       }},
      {13,
       {
           // Optional monthly token budgets; null is none.
           "ALTER TABLE ai_accounts ADD COLUMN monthly_token_budget BIGINT",
           "ALTER TABLE users ADD COLUMN monthly_token_budget BIGINT",
           // What relayed calls used and hold reserved, per AI account and per member and
           // calendar month (UTC, year * 100 + month), kept whether a budget is set or not, so
           // that a budget set in the middle of a month counts the month's calls before it.
           R"(CREATE TABLE budget_months (
                subject TEXT NOT NULL,
                subject_id BIGINT NOT NULL,
                month BIGINT NOT NULL,
                used BIGINT NOT NULL,
                reserved BIGINT NOT NULL,
                PRIMARY KEY (subject, subject_id, month)))",
           // A team's sums per member, AI account (0: none named) and model, and the team's
           // own, per day, hour, quarter hour, minute and second, so that the team's usage adds
           // up buckets only, whatever the number of records.
           R"(CREATE TABLE team_usage_buckets (
                team_id BIGINT NOT NULL REFERENCES teams(id),
                width BIGINT NOT NULL,
                bucket_start BIGINT NOT NULL,
                user_id BIGINT NOT NULL REFERENCES users(id),
                ai_account_id BIGINT NOT NULL,
                model TEXT NOT NULL,
                input_tokens BIGINT NOT NULL,
                cached_tokens BIGINT NOT NULL,
                cache_write_tokens BIGINT NOT NULL,
                output_tokens BIGINT NOT NULL,
                reasoning_tokens BIGINT NOT NULL,
                record_count BIGINT NOT NULL,
                PRIMARY KEY (team_id, width, bucket_start, user_id, ai_account_id, model)))",
           R"(CREATE TABLE team_usage_series (
                team_id BIGINT NOT NULL REFERENCES teams(id),
                width BIGINT NOT NULL,
                bucket_start BIGINT NOT NULL,
                input_tokens BIGINT NOT NULL,
                cached_tokens BIGINT NOT NULL,
                cache_write_tokens BIGINT NOT NULL,
                output_tokens BIGINT NOT NULL,
                reasoning_tokens BIGINT NOT NULL,
                record_count BIGINT NOT NULL,
                PRIMARY KEY (team_id, width, bucket_start)))",
           buckets_from_records(86400, team_buckets),
           buckets_from_records(3600, team_buckets),
           buckets_from_records(900, team_buckets),
           buckets_from_records(60, team_buckets),
           buckets_from_records(1, team_buckets),
           buckets_from_records(86400, team_series),
           buckets_from_records(3600, team_series),
           buckets_from_records(900, team_series),
           buckets_from_records(60, team_series),
           buckets_from_records(1, team_series),
       }},
      // Version 13 is another change's; each version runs once whenever it is missing, so it
      // still runs when it arrives after this one.
      {14,
       {
           // The team's event log: who changed what, when and from where. Rows are only ever
           // added, but for the count of an aggregated event (failed sign-ins, refused relay
           // calls: `window_start` set), and pruned once older than the retention.
           R"(CREATE TABLE events (
                id @ID@,
                team_id BIGINT NOT NULL REFERENCES teams(id),
                occurred_at BIGINT NOT NULL,
                last_occurred_at BIGINT NOT NULL,
                occurrences BIGINT NOT NULL,
                actor_id BIGINT,
                actor_name TEXT NOT NULL,
                action TEXT NOT NULL,
                target_kind TEXT NOT NULL,
                target_id BIGINT NOT NULL,
                target_label TEXT NOT NULL,
                subject_id BIGINT,
                subject_label TEXT,
                changes TEXT NOT NULL,
                reason TEXT NOT NULL,
                client_address TEXT NOT NULL,
                request_id TEXT NOT NULL,
                window_start BIGINT))",
           // Newest first within a team, alone or under one filter: each list reads one index.
           "CREATE INDEX events_by_time ON events(team_id, occurred_at, id)",
           "CREATE INDEX events_by_actor ON events(team_id, actor_id, occurred_at, id)",
           "CREATE INDEX events_by_action ON events(team_id, action, occurred_at, id)",
           "CREATE INDEX events_by_target ON events(team_id, target_kind, target_id, occurred_at, "
           "id)",
           "CREATE INDEX events_by_age ON events(occurred_at)",
           "CREATE UNIQUE INDEX events_aggregated ON events(team_id, action, target_kind, "
           "target_id, client_address, reason, window_start) WHERE window_start IS NOT NULL",
       }},
  };
  return all;
}

std::string spell(std::string_view statement, std::string_view dialect) {
  const std::string id = dialect == "sqlite"
                             ? "INTEGER PRIMARY KEY AUTOINCREMENT"
                             : "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";
  std::string text(statement);
  for (auto at = text.find("@ID@"); at != std::string::npos; at = text.find("@ID@", at)) {
    text.replace(at, 4, id);
  }
  return text;
}

}  // namespace

void migrate(Database& database) {
  database.transact(Access::write, [](Connection& connection) {
    connection.execute(
        "CREATE TABLE IF NOT EXISTS schema_migrations (version BIGINT PRIMARY KEY, "
        "applied_at BIGINT NOT NULL)",
        {});
  });
  for (const Migration& migration : migrations()) {
    database.transact(Access::write, [&](Connection& connection) {
      const Rows applied = connection.query("SELECT 1 FROM schema_migrations WHERE version = $1",
                                            {migration.version});
      if (!applied.empty()) return;
      for (std::string_view statement : migration.statements) {
        connection.execute(spell(statement, database.dialect()), {});
      }
      if (migration.rewrite) migration.rewrite(connection);
      connection.execute("INSERT INTO schema_migrations (version, applied_at) VALUES ($1, $2)",
                         {migration.version, static_cast<std::int64_t>(std::time(nullptr))});
    });
  }
}

}  // namespace zemko::db
