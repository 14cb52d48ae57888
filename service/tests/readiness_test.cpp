// A database that refuses writes for a lasting reason (no space left, a read-only file system, a
// file of another user, revoked rights): the service refuses to start on it, and once running
// stays "alive" on /healthz while /readyz says that it cannot serve writes, until they go through
// again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <pqxx/pqxx>
#include <thread>
#include <vector>

#include "support/team.hpp"
#include "support/test_database.hpp"

namespace zemko::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A database whose writes the test makes fail for a lasting reason, as a full disk or an
// operator's mistake would.
class RefusingDatabase {
 public:
  virtual ~RefusingDatabase() = default;
  // The --db value.
  virtual std::string url() const = 0;
  virtual void refuse_writes() = 0;
  virtual void allow_writes() = 0;
  // What the database says when it refuses: at the start, or to a write while running.
  virtual std::string reason_at_start() const = 0;
  virtual std::string reason_to_a_write() const = 0;
};

// Thrown when this machine cannot make such a database (no right to mount a file system).
struct Unavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// SQLite on a small file system of its own (a tmpfs, mounted in a mount namespace of the test
// process's own, which the service inherits), filled to the last byte.
class FullDisk final : public RefusingDatabase {
 public:
  explicit FullDisk(const std::filesystem::path& dir) : disk_(dir / "disk") {
    std::filesystem::create_directory(disk_);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=16m") != 0) {
      throw Unavailable(std::string("cannot mount a small file system: ") + std::strerror(errno));
    }
  }
  ~FullDisk() override { umount2(disk_.c_str(), MNT_DETACH); }

  std::string url() const override { return "sqlite:" + (disk_ / "service.db").string(); }

  void refuse_writes() override {
    const int filler = open((disk_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::vector<char> block(1024 * 1024, 'x');
    for (std::size_t size = block.size(); size > 0; size /= 2) {
      while (write(filler, block.data(), size) == static_cast<ssize_t>(size)) {
      }
    }
    close(filler);
  }

  void allow_writes() override { std::filesystem::remove(disk_ / "filler"); }

  // Opening the database at the start also writes (its shared-memory file).
  std::string reason_at_start() const override { return "No space left on device"; }
  std::string reason_to_a_write() const override { return "database or disk is full"; }

 private:
  std::filesystem::path disk_;
};

// PostgreSQL in a schema of a role of its own, the owner of the service's tables, whose rights
// to write them are revoked.
class RevokedRights final : public RefusingDatabase {
 public:
  RevokedRights() : role_("zemko_refusing_" + std::to_string(getpid())) {
    as_administrator("CREATE ROLE " + role_ + " LOGIN");
    as_administrator("CREATE SCHEMA " + role_ + " AUTHORIZATION " + role_);
  }
  ~RevokedRights() override {
    as_administrator("DROP SCHEMA " + role_ + " CASCADE");
    as_administrator("DROP ROLE " + role_);
  }

  std::string url() const override {
    const std::string server = std::getenv("ZEMKO_TEST_PG_URL");
    const auto authority = server.find("://") + 3;
    return server.substr(0, authority) + role_ + server.substr(server.find('@', authority)) +
           "?options=-csearch_path%3D" + role_;
  }

  void refuse_writes() override {
    as_administrator("REVOKE INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA " + role_ + " FROM " +
                     role_);
  }

  void allow_writes() override {
    as_administrator("GRANT INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA " + role_ + " TO " +
                     role_);
  }

  std::string reason_at_start() const override { return "permission denied"; }
  std::string reason_to_a_write() const override { return "permission denied"; }

 private:
  static void as_administrator(const std::string& statement) {
    pqxx::connection connection(std::getenv("ZEMKO_TEST_PG_URL"));
    pqxx::nontransaction work(connection);
    work.exec(statement);
  }

  std::string role_;
};

class Readiness : public ::testing::Test {
 protected:
  // The refusing database of this run's backend.
  std::unique_ptr<RefusingDatabase> refusing() {
    if (on_postgres()) return std::make_unique<RevokedRights>();
    return std::make_unique<FullDisk>(dir.path());
  }

  TempDir dir;
};

Reply sign_in_reply(const HttpClient& client, const std::string& email) {
  return client.send("POST", "/api/v1/auth/login", json{{"email", email}, {"password", password}});
}

TEST_F(Readiness, ReadyAnswersWithoutAWriteOfItsOwn) {
  ServiceProcess service(dir.path());
  const HttpClient client(service.port());
  // The start wrote once, to learn that writes go through.
  EXPECT_EQ(query_value(dir.path(), "SELECT checks FROM write_checks"), "1");
  for (int probe = 0; probe < 10; ++probe) {
    const Reply ready = client.get("/readyz");
    EXPECT_EQ(ready.status, 200u);
    EXPECT_EQ(ready.json, json({{"status", "ready"}}));
  }
  EXPECT_EQ(query_value(dir.path(), "SELECT checks FROM write_checks"), "1");
}

TEST_F(Readiness, AWriteRefusedForALastingReasonMakesItUnreadyUntilWritesGoThroughAgain) {
  std::unique_ptr<RefusingDatabase> database;
  try {
    database = refusing();
  } catch (const Unavailable& reason) {
    GTEST_SKIP() << reason.what();
  }
  ServiceProcess service(dir.path(), {"--db", database->url()});
  const HttpClient client(service.port());
  register_owner(client, "ready@example.com");
  EXPECT_EQ(client.get("/readyz").status, 200u);

  database->refuse_writes();
  EXPECT_EQ(sign_in_reply(client, "ready@example.com").status, 500u);
  EXPECT_EQ(client.get("/healthz").status, 200u);
  const Reply unready = client.get("/readyz");
  EXPECT_EQ(unready.status, 503u);
  EXPECT_EQ(unready.error(), "service_unavailable");
  EXPECT_NE(service.output().find("the database refuses writes: "), std::string::npos)
      << service.output();
  EXPECT_NE(service.output().find(database->reason_to_a_write()), std::string::npos)
      << service.output();

  database->allow_writes();
  // The probe writes once more after a few seconds, and only while writes were refused.
  Reply ready = client.get("/readyz");
  for (int poll = 0; poll < 300 && ready.status != 200; ++poll) {
    std::this_thread::sleep_for(100ms);
    ready = client.get("/readyz");
  }
  EXPECT_EQ(ready.status, 200u);
  EXPECT_EQ(sign_in_reply(client, "ready@example.com").status, 200u);
  EXPECT_NE(service.output().find("the database takes writes again"), std::string::npos);
}

TEST_F(Readiness, TheStartIsRefusedWhileTheDatabaseTakesNoWrites) {
  std::unique_ptr<RefusingDatabase> database;
  try {
    database = refusing();
  } catch (const Unavailable& reason) {
    GTEST_SKIP() << reason.what();
  }
  { ServiceProcess first(dir.path(), {"--db", database->url()}); }
  database->refuse_writes();
  const CommandRun refused = run_service("--listen 127.0.0.1:0 --db '" + database->url() + "'");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("cannot use the database db = " + database->url() + ": "),
            std::string::npos)
      << refused.output;
  EXPECT_NE(refused.output.find(database->reason_at_start()), std::string::npos) << refused.output;
  EXPECT_EQ(refused.output.find("listening"), std::string::npos) << refused.output;
  database->allow_writes();
  ServiceProcess again(dir.path(), {"--db", database->url()});
  EXPECT_EQ(HttpClient(again.port()).get("/readyz").status, 200u);
}

// SQLite's file left to root (say, by a first start as root): the service's own user may read
// it but not write it.
TEST_F(Readiness, ADatabaseFileOfAnotherUserIsRefusedAtStart) {
  if (on_postgres()) GTEST_SKIP() << "a file of SQLite's";
  if (geteuid() != 0) GTEST_SKIP() << "runs the service as another user, which needs root";
  { ServiceProcess first(dir.path()); }
  std::filesystem::permissions(
      dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                      std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                      std::filesystem::perms::others_exec);
  const std::string url = database_url(dir.path());
  const CommandRun refused = run_service(
      "--listen 127.0.0.1:0 --db " + url + " --key-file " + (dir.path() / "service.key").string(),
      "runuser -u nobody --");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("cannot use the database db = " + url + ": "), std::string::npos)
      << refused.output;
  EXPECT_NE(refused.output.find("the service's user must be able to write the database file"),
            std::string::npos)
      << refused.output;
}

}  // namespace
}  // namespace zemko::test
