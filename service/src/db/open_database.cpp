/*
 * Picks the backend from the prefix of the URL, builds its connection pool and migrates the schema
 * before handing the database over, so a caller never gets one whose migration failed.
 */
#include "db/open_database.hpp"

#include <stdexcept>

#include "db/migrations.hpp"
#include "db/pg_database.hpp"
#include "db/sqlite_database.hpp"

namespace zemko::db {

std::unique_ptr<Database> open_database(const std::string& url, std::size_t pool_size) {
  if (url.starts_with("postgresql://") || url.starts_with("postgres://")) {
    auto database = std::make_unique<PgDatabase>(url, pool_size);
    database->exclusively([&database] { migrate(*database); });
    return database;
  }
  constexpr std::string_view sqlite_prefix = "sqlite:";
  // A bare "sqlite:" names no file and is refused too; "sqlite:a.db" passes on "a.db".
  if (!url.starts_with(sqlite_prefix) || url.size() == sqlite_prefix.size()) {
    throw std::invalid_argument(
        "unsupported --db value (expected sqlite:PATH or postgresql://USER@HOST:PORT/DATABASE)");
  }
  auto database = std::make_unique<SqliteDatabase>(url.substr(sqlite_prefix.size()), pool_size);
  migrate(*database);
  return database;
}

}  // namespace zemko::db
