#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/database.hpp"

namespace zemko::db {

class SqliteConnection;

// Embedded backend: a fixed pool of SQLite connections on one file in WAL mode.
class SqliteDatabase final : public Database {
 public:
  SqliteDatabase(const std::string& path, std::size_t pool_size);
  ~SqliteDatabase() override;

  std::string_view dialect() const override { return "sqlite"; }

 private:
  void run_transaction(Access access, const std::function<void(Connection&)>& work) override;
  std::unique_ptr<SqliteConnection> acquire();
  void release(std::unique_ptr<SqliteConnection> connection);

  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<SqliteConnection>> idle_;
};

}  // namespace zemko::db
