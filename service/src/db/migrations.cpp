#include "db/migrations.hpp"

#include <ctime>
#include <string>
#include <vector>

namespace zemko::db {
namespace {

struct Migration {
  std::int64_t version;
  std::vector<std::string_view> statements;
};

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
      connection.execute("INSERT INTO schema_migrations (version, applied_at) VALUES ($1, $2)",
                         {migration.version, static_cast<std::int64_t>(std::time(nullptr))});
    });
  }
}

}  // namespace zemko::db
