#pragma once

#include <string>

namespace zemko::db {

// Copies the SQLite database at `source` to a new file `target` with SQLite's online backup, in
// one step: the copy is the state of one moment, while the service goes on reading and writing
// (in WAL mode a reader holds up no writer). The copy is written to `target`.partial, readable by
// its owner only whatever the umask, checked with PRAGMA integrity_check and only then given the
// name `target`. Anything already at either name, a symbolic link included, is refused and left
// as it is. Throws std::runtime_error with the reason.
void backup_sqlite(const std::string& source, const std::string& target);

}  // namespace zemko::db
