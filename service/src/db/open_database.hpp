#pragma once

#include <memory>
#include <string>

#include "db/database.hpp"

namespace zemko::db {

// Opens the database named by a --db value ("sqlite:PATH" or a "postgresql://" connection URI)
// and migrates its schema.
std::unique_ptr<Database> open_database(const std::string& url, std::size_t pool_size);

}  // namespace zemko::db
