#pragma once

#include "db/database.hpp"

namespace zemko::db {

// Brings the schema up to the newest version; each version runs once, in its own transaction.
void migrate(Database& database);

}  // namespace zemko::db
