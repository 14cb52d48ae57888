#pragma once

#include <memory>
#include <string>

#include "db/database.hpp"

namespace zemko::db {

// Opens the database named by a --db value ("sqlite:PATH" or a "postgresql://" connection URI),
// migrates its schema and checks that it takes writes. A refusal (std::runtime_error) names the
// setting, its value (without a password) and what to do.
std::unique_ptr<Database> open_database(const std::string& url, std::size_t pool_size);

// A --db value fit for messages: a password in it is replaced by "***".
std::string printable_database_url(const std::string& url);

}  // namespace zemko::db
