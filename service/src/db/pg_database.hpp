#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/database.hpp"

namespace zemko::db {

class PgConnection;

// Server backend: a pool of PostgreSQL connections shared by any number of service instances.
// Write transactions run SERIALIZABLE and are retried when the server reports a conflict, so
// checks made inside them hold across instances.
class PgDatabase final : public Database {
 public:
  PgDatabase(std::string url, std::size_t pool_size);
  ~PgDatabase() override;

  std::string_view dialect() const override { return "postgresql"; }

  // Runs `work` under a server-wide lock, so that instances starting together migrate the
  // schema one after another.
  void exclusively(const std::function<void()>& work);

 private:
  class Lease;

  void run_transaction(Access access, const std::function<void(Connection&)>& work) override;
  std::unique_ptr<PgConnection> acquire();
  void release(std::unique_ptr<PgConnection> connection);

  std::string url_;
  std::mutex mutex_;
  std::condition_variable available_;
  // Free slots; an empty slot connects when it is next used.
  std::vector<std::unique_ptr<PgConnection>> idle_;
  std::size_t free_slots_ = 0;
};

}  // namespace zemko::db
