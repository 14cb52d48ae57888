/*
 * Turns a database URL into an open backend, or into one line of error text that an operator can
 * act on. The URL's scheme picks the backend, and it is checked before anything is opened.
 * Migration comes next, then a write check; a runtime error from any of these steps is rethrown
 * with the URL masked and a remedy added.
 */
#include "db/open_database.hpp"

#include <stdexcept>

#include "db/migrations.hpp"
#include "db/pg_database.hpp"
#include "db/sqlite_database.hpp"
#include "db/storage_fault.hpp"

namespace zemko::db {
namespace {

constexpr std::string_view sqlite_prefix = "sqlite:";

bool names_postgres(const std::string& url) {
  return url.starts_with("postgresql://") || url.starts_with("postgres://");
}

// Expects a URL that open_database has accepted: anything not PostgreSQL is cut after the prefix,
// so "sqlite:data.db" opens "data.db".
std::unique_ptr<Database> open_migrated(const std::string& url, std::size_t pool_size) {
  if (names_postgres(url)) {
    auto database = std::make_unique<PgDatabase>(url, pool_size);
    // The lock sits on a connection of its own, outside the pool, while migrate draws on the
    // pool's connections.
    database->exclusively([&database] { migrate(*database); });
    return database;
  }
  auto database = std::make_unique<SqliteDatabase>(url.substr(sqlite_prefix.size()), pool_size);
  migrate(*database);
  return database;
}

// What to do about a failure that is not a StorageFault: mostly a server that cannot be reached.
std::string remedy_for(const std::string& url) {
  if (names_postgres(url)) {
    return "check that the server runs at that address and takes this role's login; a password "
           "goes in ~/.pgpass or PGPASSFILE";
  }
  return "check the file and its folder";
}

// One line: the setting, its value, what the database said and what to do.
std::string refusal(const std::string& url, const std::string& reason, const std::string& remedy) {
  std::string said;
  // Keeps the message on one line: "a\n\tb\n" becomes "a b".
  for (const char c : reason) {
    if (c == '\n') {
      said += ' ';
    } else if (c != '\t' && c != '\r') {
      said += c;
    }
  }
  while (!said.empty() && said.back() == ' ') said.pop_back();
  return "cannot use the database db = " + printable_database_url(url) + ": " + said + " (" +
         remedy + ")";
}

// Replaces the text from `from` up to the first of `ends` (or the end) with "***".
void mask(std::string& text, std::size_t from, std::string_view ends) {
  const std::size_t end = text.find_first_of(ends, from);
  text.replace(from, (end == std::string::npos ? text.size() : end) - from, "***");
}

}  // namespace

std::string printable_database_url(const std::string& url) {
  if (!names_postgres(url)) return url;
  std::string shown = url;
  const std::size_t authority = shown.find("://") + 3;
  const std::size_t at = shown.find('@', authority);
  const std::size_t colon = shown.find(':', authority);
  if (at != std::string::npos && colon < at) mask(shown, colon + 1, "@");
  // Masking leaves "password=" in place, so the search must resume past it or it would loop
  // forever.
  for (std::size_t found = shown.find("password="); found != std::string::npos;
       found = shown.find("password=", found + 1)) {
    mask(shown, found + 9, "&");
  }
  return shown;
}

std::unique_ptr<Database> open_database(const std::string& url, std::size_t pool_size) {
  if (!names_postgres(url) && (!url.starts_with(sqlite_prefix) || url == sqlite_prefix)) {
    throw std::runtime_error(refusal(url, "not a database the service knows",
                                     "give sqlite:PATH or postgresql://USER@HOST:PORT/DATABASE"));
  }
  try {
    auto database = open_migrated(url, pool_size);
    database->check_writes();
    return database;
  } catch (const StorageFault& fault) {
    // This fault brings its own remedy; other runtime errors get one chosen by backend.
    throw std::runtime_error(refusal(url, fault.what(), fault.remedy()));
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(refusal(url, error.what(), remedy_for(url)));
  }
}

}  // namespace zemko::db
