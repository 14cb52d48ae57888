// Running the service: the configuration file, refusals at start, the service manager's
// notification, the TLS key as a credential, and backups taken while it writes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "support/team.hpp"
#include "support/test_database.hpp"

namespace zemko::test {
namespace {

using nlohmann::json;

// --- Configuration file ----------------------------------------------------------------------

std::filesystem::path write_config(const TempDir& dir, const std::string& text) {
  // The name is fixed because the tests look for it in messages such as "zemko-service.conf:2:".
  // Writing again replaces the text of the previous case.
  const auto file = dir.path() / "zemko-service.conf";
  std::ofstream(file) << text;
  return file;
}

// Returns an empty string when the registration succeeds. The address is the same every time, so
// it can succeed once per database.
std::string register_error(const HttpClient& client) {
  return client
      .send("POST", "/api/v1/auth/register",
            json{{"email", "first@example.com"}, {"password", password}, {"company_name", "A"}})
      .error();
}

TEST(ConfigFile, SettingsComeFromTheFileBelowTheEnvironmentAndTheFlags) {
  TempDir dir;
  // Covers a comment, a blank line, spaces around the equals sign and none, and blanks at both
  // ends of a line.
  const auto file = write_config(dir,
                                 "# the packaged file\n"
                                 "\n"
                                 "registration = invite-only\n"
                                 "  cors-origins=https://file.example  \n");
  {
    // The braces end this service before the next one opens the same folder.
    ServiceProcess service(dir.path(), {"--config", file.string()});
    const HttpClient client(service.port());
    EXPECT_EQ(register_error(client), "registration_disabled");
    // The origin is echoed, so the setting was read without the blanks around it.
    EXPECT_EQ(client.raw("GET", "/healthz", "", {{"Origin", "https://file.example"}})
                  .header("Access-Control-Allow-Origin"),
              "https://file.example");
  }
  {
    // The file still says invite-only, so success means that the flag won.
    ServiceProcess service(dir.path(), {"--config", file.string(), "--registration", "open"});
    EXPECT_EQ(register_error(HttpClient(service.port())), "");
  }
  TempDir other;
  // The service inherits these when it is started below. They are removed right after that, so
  // that later tests in this process do not pass them on.
  setenv("ZEMKO_SERVICE_REGISTRATION", "open", 1);
  setenv("ZEMKO_SERVICE_CONFIG", file.c_str(), 1);
  ServiceProcess service(other.path());
  unsetenv("ZEMKO_SERVICE_REGISTRATION");
  unsetenv("ZEMKO_SERVICE_CONFIG");
  const HttpClient client(service.port());
  // The environment says open and the file invite-only: the environment wins over the file.
  EXPECT_EQ(register_error(client), "");
  // The file named by the environment was read: its origin holds.
  EXPECT_EQ(client.raw("GET", "/healthz", "", {{"Origin", "https://file.example"}})
                .header("Access-Control-Allow-Origin"),
            "https://file.example");
}

TEST(ConfigFile, MistakesStopTheStartNamingTheLine) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"listen = 127.0.0.1:0\nno-such-setting = 1\n",
       "zemko-service.conf:2: unknown setting no-such-setting"},
      {"just words\n", "zemko-service.conf:1: expected name = value"},
      {"workers = many\n", "zemko-service.conf:1: workers = many: not a whole number"},
      {"config = /etc/other.conf\n",
       "config = /etc/other.conf: a file of settings cannot name another"},
  };
  for (const auto& [text, message] : cases) {
    const auto file = write_config(dir, text);
    const CommandRun run = run_service("--config " + file.string() + " --listen 127.0.0.1:0");
    EXPECT_EQ(run.status, 1) << text;
    EXPECT_NE(run.output.find(message), std::string::npos) << text << run.output;
  }
  const CommandRun missing = run_service("--config " + (dir.path() / "absent.conf").string());
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("absent.conf: cannot be read: No such file or directory"),
            std::string::npos)
      << missing.output;
  // A folder is no file of settings. (Should it start anyway, the database it cannot open stops
  // it with another message.)
  const CommandRun folder = run_service("--config " + dir.path().string() + " --db sqlite:" +
                                        (dir.path() / "absent" / "x.db").string());
  EXPECT_EQ(folder.status, 1);
  EXPECT_NE(folder.output.find("config = " + dir.path().string() + ": a folder"), std::string::npos)
      << folder.output;
}

TEST(ConfigFile, ConnectionCapsBeyondTheDescriptorLimitStopTheStart) {
  const CommandRun run = run_service("--max-connections 4000000000 --listen 127.0.0.1:0");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("max-connections = 4000000000: needs a limit of"), std::string::npos)
      << run.output;
}

// A listening socket on a free loopback port, held until the end of the test.
class HeldPort {
 public:
  HeldPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // Zeroed, so the port is 0 and the system chooses a free one at bind.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The order counts: bind settles the port, listen makes it taken, and getsockname then writes
    // the chosen port back into the same address. The first call to fail skips the rest.
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(socket_, 1) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot hold a port");
    }
    // The port arrives in network byte order and is turned into the host's.
    port_ = ntohs(address.sin_port);
  }
  ~HeldPort() { close(socket_); }
  // A copy would close the same descriptor a second time, and by then it might belong to something
  // else.
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int socket_;
  unsigned short port_ = 0;
};

TEST(StartUp, AnAddressInUseStopsTheStartNamingTheSettingAndTheAddress) {
  TempDir dir;
  // Lives until the test ends, so the port stays occupied through both rounds of the loop.
  const HeldPort held;
  const std::string db = "--db sqlite:" + (dir.path() / "service.db").string();
  for (const std::string setting : {"listen", "metrics-listen"}) {
    // The address not under test gets a free port, so the failure can come from the held one
    // alone.
    const std::string other =
        setting == "listen" ? "--metrics-listen 127.0.0.1:0" : "--listen 127.0.0.1:0";
    const CommandRun run = run_service(db + " " + other + " --" + setting + " " + held.address());
    EXPECT_EQ(run.status, 1) << setting;
    EXPECT_NE(run.output.find("cannot listen on " + setting + " = " + held.address()),
              std::string::npos)
        << run.output;
  }
}

// A certificate for 127.0.0.1 and its key, made by openssl in `dir` (cert.pem and key.pem).
void make_certificate(const std::filesystem::path& dir) {
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
      "-subj /CN=127.0.0.1 -keyout " +
      (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string() + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl made no certificate");
}

struct StartRefusal {
  std::string name;
  // Variables set for the run ("NAME=VALUE").
  std::string environment;
  // FOLDER stands for the test's folder.
  std::string arguments;
  // What the refusal must name: the setting, its value and what is wrong.
  std::string names;
};

std::string in_folder(std::string text, const std::filesystem::path& dir) {
  for (auto at = text.find("FOLDER"); at != std::string::npos; at = text.find("FOLDER", at)) {
    text.replace(at, 6, dir.string());
  }
  return text;
}

// Every refusal at start is one line on standard error that names the setting, the value and
// what is wrong, and ends with what to do, in brackets.
TEST(StartUp, EachRefusalNamesTheSettingTheValueAndWhatToDo) {
  const std::vector<StartRefusal> refusals = {
      {"ListenOnAName", "", "--listen localhost:8787",
       "listen = localhost:8787: localhost is not an IP address"},
      {"MetricsWithoutPort", "", "--metrics-listen 127.0.0.1",
       "metrics-listen = 127.0.0.1: not HOST:PORT"},
      {"PortOutOfRange", "", "--listen 127.0.0.1:70000",
       "listen = 127.0.0.1:70000: the port is not a number from 0 to 65535"},
      {"WorkersInWords", "", "--workers many", "workers = many: not a whole number"},
      {"NegativeTimeout", "", "--read-timeout -5", "read-timeout = -5: not a whole number"},
      {"FromTheEnvironment", "ZEMKO_SERVICE_IO_THREADS=two", "",
       "ZEMKO_SERVICE_IO_THREADS: io-threads = two: not a whole number"},
      {"UnknownRegistration", "", "--registration closed",
       "registration = closed: neither open nor invite-only"},
      {"ProxyByName", "", "--trusted-proxies 127.0.0.1,proxy.local",
       "trusted-proxies = 127.0.0.1,proxy.local: proxy.local is not an IP address"},
      {"TooFewWorkers", "", "--workers 4 --hash-threads 2",
       "workers = 4: must exceed twice hash-threads = 2"},
      {"UnknownSetting", "", "--colour blue", "unknown setting colour"},
      {"CertificateWithoutKey", "", "--tls-cert FOLDER/cert.pem",
       "tls-cert = FOLDER/cert.pem: set without tls-key"},
      {"MissingCertificate", "", "--tls-cert FOLDER/absent.pem --tls-key FOLDER/key.pem",
       "tls-cert = FOLDER/absent.pem: "},
      {"MissingKey", "", "--tls-cert FOLDER/cert.pem --tls-key FOLDER/absent.pem",
       "tls-key = FOLDER/absent.pem: "},
      {"KeyOfAnotherCertificate", "", "--tls-cert FOLDER/cert.pem --tls-key FOLDER/other.pem",
       "tls-key = FOLDER/other.pem: "},
      {"DatabaseFolderMissing", "", "--db sqlite:FOLDER/absent/service.db",
       "db = sqlite:FOLDER/absent/service.db: the folder FOLDER/absent does not exist"},
      {"DatabaseOfAnotherKind", "", "--db mysql://127.0.0.1/zemko",
       "db = mysql://127.0.0.1/zemko: not a database the service knows"},
      {"DatabaseServerAway", "", "--db postgresql://zemko:hunter2@127.0.0.1:1/zemko",
       "db = postgresql://zemko:***@127.0.0.1:1/zemko: PostgreSQL: "},
      {"KeyFileFolderMissing", "",
       "--db sqlite:FOLDER/keyless.db --key-file FOLDER/absent/master.key",
       "key-file = FOLDER/absent/master.key: cannot create"},
  };
  TempDir dir;
  make_certificate(dir.path());
  TempDir other;
  make_certificate(other.path());
  std::filesystem::copy_file(other.path() / "key.pem", dir.path() / "other.pem");
  const std::string defaults =
      "--listen 127.0.0.1:0 --db sqlite:" + (dir.path() / "service.db").string() + " --key-file " +
      (dir.path() / "master.key").string() + " ";
  for (const StartRefusal& refusal : refusals) {
    const CommandRun run = run_service(defaults + in_folder(refusal.arguments, dir.path()),
                                       "env " + refusal.environment);
    EXPECT_EQ(run.status, 1) << refusal.name << ": " << run.output;
    const std::string names = in_folder(refusal.names, dir.path());
    const auto named = run.output.find(names);
    ASSERT_NE(named, std::string::npos) << refusal.name << ": " << run.output;
    const auto line_start = run.output.rfind('\n', named) + 1;  // 0 when there is none
    const std::string line =
        run.output.substr(line_start, run.output.find('\n', named) - line_start);
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(zemko-service: .+ \(.+\))")))
        << refusal.name << ": " << line;
    EXPECT_EQ(run.output.find("hunter2"), std::string::npos) << run.output;
  }
}

// --- The service manager ---------------------------------------------------------------------

// A stand-in for the service manager's notification socket: a datagram socket at `address`, a
// path or "@" and a name in the abstract namespace, as NOTIFY_SOCKET names it.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& address) : socket_(::socket(AF_UNIX, SOCK_DGRAM, 0)) {
    sockaddr_un bound{};
    bound.sun_family = AF_UNIX;
    address.copy(bound.sun_path, sizeof bound.sun_path - 1);
    if (address.front() == '@') bound.sun_path[0] = '\0';
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() +
                                             (address.front() == '@' ? 0 : 1));
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&bound), size) != 0) {
      throw std::runtime_error("cannot bind the notification socket " + address);
    }
  }
  ~NotifySocket() { close(socket_); }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // The next datagram within `patience`; empty when none came.
  std::string receive(std::chrono::seconds patience) const {
    const timeval timeout{static_cast<time_t>(patience.count()), 1};
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buffer[4096];
    const ssize_t got = recv(socket_, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : "";
  }

 private:
  int socket_;
};

unsigned short free_port() {
  const HeldPort held;
  const std::string address = held.address();
  return static_cast<unsigned short>(std::stoi(address.substr(address.rfind(':') + 1)));
}

// With a unit of Type=notify, systemd counts the service as started when it says READY=1: by
// then it must answer.
TEST(StartUp, TellsTheServiceManagerOnceItAnswers) {
  TempDir dir;
  for (const std::string& address :
       {(dir.path() / "notify").string(), "@zemko-test-notify-" + std::to_string(getpid())}) {
    const NotifySocket manager(address);
    const unsigned short port = free_port();
    setenv("NOTIFY_SOCKET", address.c_str(), 1);
    auto started = std::async(std::launch::async, [&] {
      return std::make_unique<ServiceProcess>(
          dir.path(), std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(port)});
    });
    const std::string message = manager.receive(std::chrono::seconds(30));
    const Reply health = HttpClient(port).get("/healthz");
    const auto service = started.get();
    unsetenv("NOTIFY_SOCKET");
    EXPECT_EQ(message, "READY=1") << address;
    EXPECT_EQ(health.status, 200u) << address;
  }
  // A refused start says nothing.
  const NotifySocket manager((dir.path() / "refused").string());
  const CommandRun refused =
      run_service("--listen localhost:1", "env NOTIFY_SOCKET=" + (dir.path() / "refused").string());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(manager.receive(std::chrono::seconds(0)), "");
}

// systemd's LoadCredential= hands the service a key file that only root can read, as
// $CREDENTIALS_DIRECTORY/tls-key.
TEST(StartUp, TheTlsKeyMayComeAsASystemdCredential) {
  TempDir dir;
  make_certificate(dir.path());
  std::filesystem::create_directory(dir.path() / "credentials");
  std::filesystem::copy_file(dir.path() / "key.pem", dir.path() / "credentials" / "tls-key");
  const std::string cert = (dir.path() / "cert.pem").string();
  setenv("CREDENTIALS_DIRECTORY", (dir.path() / "credentials").c_str(), 1);
  {
    ServiceProcess service(dir.path(), {"--tls-cert", cert});
    EXPECT_NE(service.output().find("listening on https://"), std::string::npos)
        << service.output();
    const std::string fetch = "curl -sf --cacert " + cert +
                              " -o /dev/null https://127.0.0.1:" + std::to_string(service.port()) +
                              "/healthz";
    EXPECT_EQ(std::system(fetch.c_str()), 0) << fetch;
  }
  // The unit starts without the credential when its file is missing.
  std::filesystem::create_directory(dir.path() / "empty");
  const CommandRun run =
      run_service("--listen 127.0.0.1:0 --db sqlite:" + (dir.path() / "service.db").string() +
                      " --tls-cert " + cert,
                  "env CREDENTIALS_DIRECTORY=" + (dir.path() / "empty").string());
  unsetenv("CREDENTIALS_DIRECTORY");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("tls-cert = " + cert + ": set without tls-key"), std::string::npos)
      << run.output;
}

// A file that cannot be opened gives an empty string and no error; polling for a log not yet
// written and checking for an absent file both rely on that.
std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(StartUp, StandardOutputHoldsTheAccessLogAloneAsJsonLines) {
  TempDir dir;
  const auto out = dir.path() / "out.log";
  const auto err = dir.path() / "err.log";
  const std::string db = "sqlite:" + (dir.path() / "service.db").string();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // In the child: each stream gets a file of its own, created here or emptied, before the
    // service replaces this process.
    dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
    dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
    execl(ZEMKO_SERVICE_BINARY, "zemko-service", "--listen", "127.0.0.1:0", "--metrics-listen",
          "127.0.0.1:0", "--db", db.c_str(), nullptr);
    // Reached if the program could not be started. _exit leaves without running the exit handlers
    // copied from the test process.
    _exit(127);
  }
  const std::regex listening(R"(listening on http://[^:]+:(\d+))");
  std::smatch match;
  std::string notes;
  // Polls every 10 ms, for about 20 seconds at most, until the service has written the port it was
  // given.
  for (int i = 0; i < 2000 && !std::regex_search(notes, match, listening); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    notes = file_text(err);
  }
  // Searches once more because the loop can end right after a read. The match points into notes,
  // so notes must stay unchanged until the port is taken from it.
  ASSERT_TRUE(std::regex_search(notes, match, listening)) << notes;
  const HttpClient client(static_cast<unsigned short>(std::stoi(match[1])));
  EXPECT_EQ(client.get("/healthz").status, 200u);
  EXPECT_EQ(client.get("/api/v1/no-such-route").status, 404u);
  // The access log is written in batches, so it is read after the process has ended and its last
  // lines are out.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);

  std::istringstream lines(file_text(out));
  int logged = 0;
  for (std::string line; std::getline(lines, line); ++logged) {
    // With exceptions off, a bad line gives a discarded value, so the loop can report every such
    // line.
    EXPECT_FALSE(json::parse(line, nullptr, false).is_discarded()) << line;
  }
  // One line for each of the two requests; a start-up note on this stream would have raised the
  // count and failed as JSON.
  EXPECT_EQ(logged, 2);
  EXPECT_NE(notes.find("metrics on http://"), std::string::npos) << notes;
}

// --- Backups ---------------------------------------------------------------------------------

// Rows of a table as text, in id order, from a SQLite file; only ids up to `max_id`.
std::vector<std::string> rows(const std::filesystem::path& file, const std::string& table,
                              long long max_id = INT64_MAX) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  // Waits up to 10 seconds for a lock held by another connection instead of failing at once.
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* statement = nullptr;
  // A table name cannot be bound as a parameter, so it is joined into the text and must come from
  // the tests themselves; the id limit is bound.
  const std::string sql = "SELECT * FROM " + table + " WHERE id <= ?1 ORDER BY id";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    // Copied before the close, as the message belongs to the connection.
    const std::string error = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error(error);
  }
  sqlite3_bind_int64(statement, 1, max_id);
  std::vector<std::string> found;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
      const auto* text = sqlite3_column_text(statement, column);
      // A missing value is written as NULL, since SQLite gives a null pointer for it. A bar ends
      // every column, so a row reads like "7|3|NULL|", and the text before the first bar is the
      // first column.
      row += (text ? reinterpret_cast<const char*>(text) : "NULL") + std::string("|");
    }
    found.push_back(row);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return found;
}

std::string integrity(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::string result;
  // The callback runs once per result row and appends it. A sound file gives the single row "ok";
  // several findings run together and so differ from it.
  sqlite3_exec(
      db, "PRAGMA integrity_check",
      [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) += values[0];
        // Any other value would make SQLite abort the query.
        return 0;
      },
      &result, nullptr);
  sqlite3_close(db);
  return result;
}

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the body of the test from running.
    if (on_postgres()) GTEST_SKIP() << "PostgreSQL is backed up with pg_dump";
  }
};

TEST_F(BackupTest, CopyTakenUnderWriteLoadIsWholeAndRestores) {
  TempDir live;
  const auto database = live.path() / "service.db";
  const auto copy = live.path() / "backup.db";
  // Counts the records answered with 201, from three threads at once. It is declared outside the
  // block because the copy is compared with it after the service has ended.
  std::atomic<long long> acknowledged{0};
  long long before = 0;
  {
    ServiceProcess service(live.path());
    const HttpClient client(service.port());
    const Account owner = register_owner(client, "backup@example.com");
    std::atomic<bool> stop{false};
    std::atomic<long long> next{0};
    const long long base = 1'700'000'000;
    std::vector<std::thread> writers;
    for (int i = 0; i < 3; ++i) {
      writers.emplace_back([&] {
        // The cap keeps the writers to 15,000 records altogether, should the backup take very
        // long.
        for (int sent = 0; !stop && sent < 5000; ++sent) {
          // The shared counter gives every record its own second, from 1,700,000,000 up to
          // 1,700,014,999 at most.
          const json record = {{"occurredAt", base + next++},
                               {"model", "m"},
                               {"tokens", {{"input", 1}, {"output", 2}}}};
          const Reply reply = client.send("POST", "/api/v1/usage/records",
                                          json{{"records", json::array({record})}}, owner.token);
          if (reply.status == 201) ++acknowledged;
        }
      });
    }
    while (acknowledged < 100) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Taken just before the backup starts: this many records were confirmed by then, so the copy
    // must hold at least as many.
    before = acknowledged;
    const CommandRun run =
        run_service("backup --db sqlite:" + database.string() + " --to " + copy.string());
    // Read once the backup is done; after 200 ms more the count must have grown, or the backup
    // would have left the service unable to write.
    const long long during = acknowledged;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
    // Joined before the first ASSERT, which returns on failure: destroying a thread that is still
    // joinable would terminate the whole test program.
    for (auto& writer : writers) writer.join();
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_GT(acknowledged.load(), during) << "the writes went on after the backup";
    EXPECT_EQ(
        run_service("backup --db sqlite:" + database.string() + " --to " + copy.string()).status, 1)
        << "an existing copy is never overwritten";
  }
  EXPECT_EQ(integrity(copy), "ok");
  EXPECT_FALSE(std::filesystem::exists(copy.string() + ".partial"));

  // The copy is the database of one moment: everything acknowledged before the backup began,
  // nothing that the live database does not hold the same way.
  const auto copied = rows(copy, "usage_records");
  EXPECT_GE(static_cast<long long>(copied.size()), before);
  EXPECT_LT(static_cast<long long>(copied.size()), acknowledged.load());
  // Rows come in id order with the id first, so a last row beginning "120|" gives 120. The live
  // table went on growing and is compared up to that id.
  const long long last_id = std::stoll(copied.back().substr(0, copied.back().find('|')));
  EXPECT_EQ(copied, rows(database, "usage_records", last_id));
  // The one account was registered before the backup and nothing changed it since, so the tables
  // are compared whole.
  EXPECT_EQ(rows(copy, "users"), rows(database, "users"));

  // Restored: the service runs on the copy and its key file, kept apart from the database,
  // with the owner's account and the copied records.
  TempDir restored;
  std::filesystem::copy_file(copy, restored.path() / "service.db");
  std::filesystem::copy_file(live.path() / "service.key", restored.path() / "service.key");
  ServiceProcess service(restored.path());
  const HttpClient client(service.port());
  const Account owner = sign_in(client, "backup@example.com");
  // The range ends at 1,707,000,000, well past the highest time a writer can have used, so the
  // count covers every copied record.
  const Reply summary = client.get(
      "/api/v1/usage/summary?from=1700000000&to=" + std::to_string(1'700'000'000 + 7'000'000),
      owner.token);
  ASSERT_EQ(summary.status, 200u) << summary.body;
  EXPECT_EQ(summary.json["count"].get<long long>(), static_cast<long long>(copied.size()));
}

// A small SQLite database at `file`, as the service's own would be: readable by its owner only.
void make_database(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE users (id INTEGER PRIMARY KEY, hash TEXT)", nullptr, nullptr,
               nullptr);
  sqlite3_close(db);
  // SQLite creates the file with whatever the umask allows, so the permissions are set outright.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write);
}

TEST_F(BackupTest, CopyIsReadableByItsOwnerOnlyWhateverTheUmask) {
  TempDir dir;
  make_database(dir.path() / "service.db");
  // The usual mask, one that withholds nothing, and one that even takes away the owner's right to
  // write: 0600 under 0277 would come out as 0400. The copy must have 0600 under all three.
  for (const mode_t mask : {mode_t{0022}, mode_t{0}, mode_t{0277}}) {
    // A name for each mask, in decimal (0022 gives copy-18.db), because a backup refuses a target
    // that exists.
    const auto copy = dir.path() / ("copy-" + std::to_string(mask) + ".db");
    // The mask belongs to the whole process and is inherited by the command. It is put back before
    // the ASSERT, so a failure cannot carry it into later tests.
    const mode_t previous = umask(mask);
    const CommandRun run = run_service("backup --db sqlite:" + (dir.path() / "service.db").string() +
                                       " --to " + copy.string());
    umask(previous);
    ASSERT_EQ(run.status, 0) << run.output;
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(copy).permissions(), perms::owner_read | perms::owner_write)
        << "umask " << mask;
    EXPECT_EQ(integrity(copy), "ok");
  }
}

TEST_F(BackupTest, LeavesAnythingAlreadyAtItsPathsAsItIs) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    // Puts something in the way of the backup; `elsewhere` is where a link points, whether or not
    // a file is there.
    std::function<void(const fs::path& target, const fs::path& elsewhere)> prepare;
  };
  // A link pointing nowhere counts as absent for a check that follows links, yet writing through
  // it would create a file at its far end. Both such cases must be refused like an ordinary file.
  const std::vector<Case> cases = {
      {"a file at the target",
       [](const fs::path& target, const fs::path&) { std::ofstream(target) << "mine"; }},
      {"a link at the target to a file",
       [](const fs::path& target, const fs::path& elsewhere) {
         std::ofstream(elsewhere) << "mine";
         fs::create_symlink(elsewhere, target);
       }},
      {"a link at the target pointing nowhere",
       [](const fs::path& target, const fs::path& elsewhere) {
         fs::create_symlink(elsewhere, target);
       }},
      {"a file at the partial copy's path",
       [](const fs::path& target, const fs::path&) {
         std::ofstream(target.string() + ".partial") << "mine";
       }},
      {"a link at the partial copy's path pointing nowhere",
       [](const fs::path& target, const fs::path& elsewhere) {
         fs::create_symlink(elsewhere, target.string() + ".partial");
       }},
  };
  for (const Case& test : cases) {
    TempDir dir;
    make_database(dir.path() / "service.db");
    const fs::path target = dir.path() / "copy.db";
    const fs::path elsewhere = dir.path() / "elsewhere";
    test.prepare(target, elsewhere);
    // Looks at the link itself, not at what it points to. A path with nothing there has a type of
    // its own too, so the comparison also notices a target created by a refused backup.
    const auto before = fs::symlink_status(target).type();
    const auto partial_before = fs::symlink_status(target.string() + ".partial").type();
    const std::string elsewhere_before = file_text(elsewhere);

    const CommandRun run = run_service("backup --db sqlite:" + (dir.path() / "service.db").string() +
                                       " --to " + target.string());
    EXPECT_EQ(run.status, 1) << test.name << ": " << run.output;
    EXPECT_NE(run.output.find("exists already"), std::string::npos) << test.name << run.output;
    EXPECT_EQ(fs::symlink_status(target).type(), before) << test.name;
    EXPECT_EQ(fs::symlink_status(target.string() + ".partial").type(), partial_before) << test.name;
    EXPECT_EQ(file_text(elsewhere), elsewhere_before) << test.name;
    // Where a file was prepared it held "mine", so empty text means there was none, and there must
    // still be none. This catches a backup that writes through a link.
    EXPECT_EQ(fs::exists(elsewhere), !elsewhere_before.empty()) << test.name;
  }
}

TEST_F(BackupTest, RefusesWhatItCannotCopy) {
  TempDir dir;
  // No server is needed at this address: the answer has to point to pg_dump, not report a failed
  // connection.
  const CommandRun postgres = run_service("backup --db postgresql://zemko@127.0.0.1:1/zemko --to " +
                                          (dir.path() / "x.db").string());
  EXPECT_EQ(postgres.status, 1);
  EXPECT_NE(postgres.output.find("pg_dump"), std::string::npos) << postgres.output;
  const CommandRun absent = run_service("backup --db sqlite:" + (dir.path() / "none.db").string() +
                                        " --to " + (dir.path() / "y.db").string());
  EXPECT_EQ(absent.status, 1);
  EXPECT_NE(absent.output.find("no database at"), std::string::npos) << absent.output;
  // Opening a missing database in SQLite's default mode creates it, so a refusal must not leave an
  // empty file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "none.db"));
  const CommandRun no_target =
      run_service("backup --db sqlite:" + (dir.path() / "none.db").string());
  // Wrong usage ends with 2, apart from the 1 of a backup that was asked for properly but could
  // not be made.
  EXPECT_EQ(no_target.status, 2);
  EXPECT_NE(no_target.output.find("usage: zemko-service backup"), std::string::npos);
}

}  // namespace
}  // namespace zemko::test
