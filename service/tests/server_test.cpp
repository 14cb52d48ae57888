// Transport behaviour: health, CORS, limits, routing, web files, stop signal, access log.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "support/team.hpp"
#include "support/test_database.hpp"

namespace zemko::test {
namespace {

using nlohmann::json;

// Tests of this class drop a table or stop the service, so each needs the service and database of
// its own fixture object. GoogleTest constructs a new one for every test.
class ServerTest : public ::testing::Test, protected ServiceFixture {};

TEST_F(ServerTest, HealthAnswersOk) {
  const Reply reply = client.get("/healthz");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.json["status"], "ok");
}

TEST_F(ServerTest, CorsAllowsOnlyConfiguredOrigins) {
  // Each allowed origin is answered with itself, not with a wildcard or the whole list, because a
  // browser accepts only one origin in Access-Control-Allow-Origin.
  for (const std::string& origin :
       std::vector<std::string>{"zemko://localhost", "http://127.0.0.1:5273"}) {
    const Reply preflight = client.raw("OPTIONS", "/api/v1/auth/login", "",
                                       {{"Origin", origin},
                                        {"Access-Control-Request-Method", "POST"},
                                        {"Access-Control-Request-Headers", "content-type"}});
    EXPECT_EQ(preflight.status, 204u);
    EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), origin);
    // The preflight asked for POST, so finding PATCH shows that the answer lists the allowed
    // methods instead of echoing the requested one.
    EXPECT_NE(preflight.header("Access-Control-Allow-Methods").find("PATCH"), std::string::npos);
    // The desktop client reports usage with an idempotency key from its own origin.
    for (const char* field : {"Authorization", "Content-Type", "Idempotency-Key"}) {
      EXPECT_NE(preflight.header("Access-Control-Allow-Headers").find(field), std::string::npos)
          << field;
    }
    // The real request needs the origin header as well as the preflight, or the browser withholds
    // the reply from the page. Expose-Headers is what lets a script read Retry-After and
    // X-Request-Id.
    const Reply reply = client.raw("GET", "/healthz", "", {{"Origin", origin}});
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), origin);
    EXPECT_EQ(reply.header("Access-Control-Expose-Headers"), "Retry-After, X-Request-Id");
  }
  // For a foreign origin the refusal lies in the missing headers, which make the browser block the
  // call, so the status is not checked.
  const Reply foreign =
      client.raw("OPTIONS", "/api/v1/auth/login", "", {{"Origin", "https://evil.example"}});
  EXPECT_EQ(foreign.header("Access-Control-Allow-Origin"), "");
  EXPECT_EQ(foreign.header("Access-Control-Allow-Methods"), "");
  EXPECT_EQ(foreign.header("Access-Control-Expose-Headers"), "");
}

TEST(ServerSettings, CorsOriginsAreConfigurable) {
  TempDir dir;
  ServiceProcess service(dir.path(), {"--cors-origins", "https://app.example"});
  const HttpClient client(service.port());
  EXPECT_EQ(client.raw("GET", "/healthz", "", {{"Origin", "https://app.example"}})
                .header("Access-Control-Allow-Origin"),
            "https://app.example");
  EXPECT_EQ(client.raw("GET", "/healthz", "", {{"Origin", "zemko://localhost"}})
                .header("Access-Control-Allow-Origin"),
            "");
}

TEST_F(ServerTest, BodiesOverOneMebibyteAreRefused) {
  // The address alone is 1,048,576 bytes and the JSON around it adds 12, so the body is just past
  // the limit.
  const std::string big = "{\"email\":\"" + std::string(1024 * 1024, 'a') + "\"}";
  const Reply reply =
      client.raw("POST", "/api/v1/auth/login", big, {{"Content-Type", "application/json"}});
  EXPECT_EQ(reply.status, 413u);
  EXPECT_EQ(reply.error(), "invalid_request");
  // Refusing the body must not take the service down with it; the health call shows that it still
  // answers.
  EXPECT_EQ(client.get("/healthz").status, 200u);
}

TEST_F(ServerTest, UnexpectedFailuresAnswerACodeOfTheirOwn) {
  const Account owner = register_owner(client, "boss@example.com");
  // Removed behind the running service, after the registration, so that the summary's query fails
  // in a way the request itself did not cause. The answer must be a general code, with the service
  // still running.
  execute_sql(dir.path(), "DROP TABLE usage_buckets");
  const Reply reply = client.get("/api/v1/usage/summary?from=0&to=86400", owner.token);
  EXPECT_EQ(reply.status, 500u);
  EXPECT_EQ(reply.error(), "internal_error");
  EXPECT_EQ(client.get("/healthz").status, 200u);
}

TEST_F(ServerTest, UnknownPathsAndMethodsAreRefused) {
  const Account owner = register_owner(client, "boss@example.com");
  EXPECT_EQ(client.get("/api/v1/nothing-here", owner.token).error(), "not_found");
  // The path exists for POST, so the wrong method gives 405 rather than 404.
  const Reply wrong_method = client.send("PUT", "/api/v1/auth/login", json::object());
  EXPECT_EQ(wrong_method.status, 405u);
  EXPECT_EQ(wrong_method.error(), "invalid_request");
  // An id that is no number is treated like an unknown path, not as a malformed request.
  EXPECT_EQ(client.send("DELETE", "/api/v1/sub-users/abc", std::nullopt, owner.token).error(),
            "not_found");
  EXPECT_EQ(client.get("/", owner.token).error(), "not_found");
}

TEST(ServerSettings, ServesTheWebFolderAndNothingOutsideIt) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "web");
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // before the service starts.
  std::ofstream(dir.path() / "web" / "index.html") << "<!doctype html><title>zemko</title>";
  std::ofstream(dir.path() / "web" / "app.js") << "console.log(1)";
  // It lies one step above the web folder, exactly where a single ".." would lead if a path were
  // allowed to climb.
  std::ofstream(dir.path() / "secret.txt") << "outside";
  ServiceProcess service(dir.path(), {"--web-root", (dir.path() / "web").string()});
  const HttpClient client(service.port());

  const Reply index = client.get("/");
  EXPECT_EQ(index.status, 200u);
  EXPECT_EQ(index.body, "<!doctype html><title>zemko</title>");
  EXPECT_EQ(index.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(client.get("/app.js").header("Content-Type"), "text/javascript; charset=utf-8");
  // The climb is spelled plainly, with encoded dots and with an encoded slash, so checking the
  // path before decoding it is not enough.
  for (const std::string& path : std::vector<std::string>{"/../secret.txt", "/%2e%2e/secret.txt",
                                                          "/..%2fsecret.txt", "/missing.js"}) {
    const Reply reply = client.get(path);
    EXPECT_EQ(reply.status, 404u) << path;
    // The body is searched as well, since a 404 status alone would not show that the file's
    // content stayed inside.
    EXPECT_EQ(reply.body.find("outside"), std::string::npos) << path;
  }
  EXPECT_EQ(client.get("/healthz").status, 200u);
}

// Every GET has a HEAD twin: the same status and header, without the body.
TEST(ServerSettings, HeadIsAnsweredWhereverGetIs) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "web");
  std::ofstream(dir.path() / "web" / "index.html") << "<!doctype html><title>zemko</title>";
  ServiceProcess service(
      dir.path(), {"--web-root", (dir.path() / "web").string(), "--metrics-listen", "127.0.0.1:0"});
  const HttpClient client(service.port());
  const Account owner = register_owner(client, "head@example.com");
  // Sent to every target, so that those needing a sign-in are compared on their real answers and
  // not only on a refusal.
  const std::map<std::string, std::string> token = {{"Authorization", "Bearer " + owner.token}};
  const std::vector<std::string> targets = {"/",
                                            "/index.html",
                                            "/healthz",
                                            "/readyz",
                                            "/api/v1/openapi.json",
                                            "/missing",
                                            "/api/v1/sub-users?page=1&size=10",
                                            "/api/v1/team/role-presets",
                                            "/api/v1/auth/login"};
  for (const std::string& target : targets) {
    const Reply get = client.raw("GET", target, "", token);
    const Reply head = client.raw("HEAD", target, "", token);
    EXPECT_EQ(head.status, get.status) << target;
    EXPECT_EQ(head.header("Content-Type"), get.header("Content-Type")) << target;
    // HEAD announces the size of the body that GET sends, although its own body is empty, so the
    // length cannot be taken from what is written.
    EXPECT_EQ(head.header("Content-Length"), std::to_string(get.body.size())) << target;
    EXPECT_EQ(head.body, "") << target;
  }
  // Confirms that the login target in the list compares a refusal: HEAD has to give 405 there too,
  // not a success of its own.
  EXPECT_EQ(client.raw("GET", "/api/v1/auth/login", "").status, 405u);
  const HttpClient metrics(service.metrics_port());
  const Reply scrape = metrics.raw("HEAD", "/metrics", "");
  EXPECT_EQ(scrape.status, 200u);
  // rfind with position 0 finds the text only at the very start, so this is a prefix test and any
  // further parameters are allowed.
  EXPECT_EQ(scrape.header("Content-Type").rfind("text/plain; version=0.0.4", 0), 0u);
  EXPECT_EQ(scrape.body, "");
}

// A web folder whose script and index have compressed copies beside them, as the build makes.
std::filesystem::path made_web_folder(const std::filesystem::path& parent) {
  const auto web = parent / "web";
  std::filesystem::create_directories(web / "assets");
  // The loop variable is a std::string, not a const char*, so that the suffixes can be appended
  // with +.
  for (const std::string name : {"index.html", "assets/app-Dl_DZo3m.js"}) {
    // The copies are not really compressed: each holds a word that names it, so the received body
    // tells which one was sent. A client that decoded replies would fail on them.
    std::ofstream(web / name) << "plain";
    std::ofstream(web / (name + ".br")) << "brotli";
    std::ofstream(web / (name + ".gz")) << "gzip";
  }
  // These two have no compressed copies, for the cases where there is nothing to choose from.
  std::ofstream(web / "assets" / "logo-CFTUOw2u.png") << "picture";
  std::ofstream(web / "favicon.png") << "icon";
  return web;
}

class WebFilesTest : public ::testing::Test {
 protected:
  // The members are built in this order and destroyed in reverse: the web files must exist before
  // the service starts on them, and the directory has to outlast the service.
  TempDir dir;
  std::filesystem::path web = made_web_folder(dir.path());
  ServiceProcess service{dir.path(), {"--web-root", web.string()}};
  HttpClient client{service.port()};
};

TEST_F(WebFilesTest, SendsTheCompressedCopyTheClientPrefers) {
  struct Case {
    std::string accept_encoding;
    std::string body;  // which copy is sent
  };
  // A coding without a weight counts as 1 and equal weights go to br, so "gzip, deflate, br" gives
  // brotli, while 0.2 against 0.9 gives gzip. A weight of 0 rules a coding out even beside "*".
  // Weights that are out of range or no number drop their coding, so "gzip;q=2, br;q=x" leaves the
  // plain file.
  const std::vector<Case> cases = {
      {"", "plain"},
      {"identity", "plain"},
      {"gzip, deflate, br", "brotli"},
      {"gzip", "gzip"},
      {"BR", "brotli"},
      {"br;q=0, gzip", "gzip"},
      {"br;q=0.2, gzip;q=0.9", "gzip"},
      {"gzip;q=0.5, br;q=0.8", "brotli"},
      {"*", "brotli"},
      {"*;q=0.5, br;q=0", "gzip"},
      {"gzip;q=2, br;q=x", "plain"},
  };
  for (const std::string path : {"/", "/assets/app-Dl_DZo3m.js"}) {
    for (const Case& c : cases) {
      const Reply reply = client.raw("GET", path, "", {{"Accept-Encoding", c.accept_encoding}});
      EXPECT_EQ(reply.status, 200u) << path << " " << c.accept_encoding;
      EXPECT_EQ(reply.body, c.body) << path << " " << c.accept_encoding;
      // Derives the expected header from the expected copy; the plain file must carry no
      // Content-Encoding.
      const std::string coding = c.body == "brotli" ? "br" : c.body == "gzip" ? "gzip" : "";
      EXPECT_EQ(reply.header("Content-Encoding"), coding) << path << " " << c.accept_encoding;
      // Expected on the plain reply too: without it a shared cache could hand a stored copy to a
      // client that asked for another coding.
      EXPECT_EQ(reply.header("Vary"), "Accept-Encoding, Origin")
          << path << " " << c.accept_encoding;
    }
  }
  const Reply script =
      client.raw("GET", "/assets/app-Dl_DZo3m.js", "", {{"Accept-Encoding", "br"}});
  EXPECT_EQ(script.header("Content-Type"), "text/javascript; charset=utf-8");
  // With no copy beside it, the picture goes out as it is even to a client that takes br. Its Vary
  // leaves out Accept-Encoding, since that header cannot change the answer.
  const Reply picture =
      client.raw("GET", "/assets/logo-CFTUOw2u.png", "", {{"Accept-Encoding", "br"}});
  EXPECT_EQ(picture.body, "picture");
  EXPECT_EQ(picture.header("Content-Encoding"), "");
  EXPECT_EQ(picture.header("Vary"), "Origin");
}

// A changed asset gets a new name, so the old one can be kept for 31536000 seconds, which is 365
// days. The index and the icon keep their names, and no-cache makes the browser ask again before
// reusing them; otherwise an old index would go on naming old scripts.
TEST_F(WebFilesTest, FilesNamedByTheirContentAreKeptForGoodAndOthersCheckedAgain) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/assets/app-Dl_DZo3m.js", "public, max-age=31536000, immutable"},
      {"/assets/logo-CFTUOw2u.png", "public, max-age=31536000, immutable"},
      {"/", "no-cache"},
      {"/index.html", "no-cache"},
      {"/favicon.png", "no-cache"},
  };
  for (const auto& [path, cache_control] : cases) {
    EXPECT_EQ(client.get(path).header("Cache-Control"), cache_control) << path;
  }
}

TEST_F(ServerTest, StopsCleanlyOnSigtermAndLogsNoSecrets) {
  const Account owner = register_owner(client, "boss@example.com");
  const Reply invite =
      client.send("POST", "/api/v1/team/invites", json{{"role", "member"}}, owner.token);
  const std::string url = invite.json["invite_url"];
  // The 7 is the length of "invite=", so the token is everything after it.
  const std::string invite_token = url.substr(url.find("invite=") + 7);
  // Puts the token into a query string, where a log of full request targets would show it.
  EXPECT_EQ(client.get("/api/v1/team/invites/preview?token=" + invite_token).status, 200u);

  // Stopped before the output is read, so that the log is complete. The result is a wait status,
  // which has to be taken apart with WIFEXITED and WEXITSTATUS.
  const int status = service.stop();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string log = service.output();
  const auto logged = [&log](const std::string& method, const std::string& route, unsigned status) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      // The false makes a line that is not JSON a discarded value instead of an exception, and
      // is_object then passes over it. Other output between the log entries therefore does no
      // harm.
      const json entry = json::parse(line, nullptr, false);
      if (entry.is_object() && entry.value("method", "") == method &&
          entry.value("route", "") == route && entry.value("status", 0u) == status) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(logged("POST", "/api/v1/auth/register", 201)) << log;
  EXPECT_TRUE(logged("GET", "/api/v1/team/invites/preview", 200)) << log;
  // The three travelled in different places: the session token in a header, the invitation's in a
  // query, and the password in a request body.
  for (const std::string& secret : std::vector<std::string>{owner.token, invite_token, password}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << "secret in the access log";
  }
}

TEST_F(ServerTest, ServesItsApiDescription) {
  const Reply reply = client.get("/api/v1/openapi.json");
  ASSERT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  EXPECT_EQ(reply.json["openapi"], "3.1.0");
  // A sample from different areas, not the full list, so a newly added path needs no change here.
  for (const char* path : {"/api/v1/auth/register", "/api/v1/ai-accounts/{id}/launch",
                           "/api/v1/usage/records", "/api/v1/openapi.json", "/healthz"}) {
    EXPECT_TRUE(reply.json["paths"].contains(path)) << path;
  }
}

// Whether `body` fits the request schema of METHOD PATH in the API description, as a client
// generated from it checks before sending: "fits", or what does not.
std::string fit_to_description(const std::string& method, const std::string& path,
                               const json& body) {
  TempDir dir;
  // The body reaches the script through a file on its standard input, so quotes in the JSON need
  // no escaping for the shell.
  const auto file = dir.path() / "body.json";
  std::ofstream(file) << body.dump();
  // ZEMKO_SERVICE_TOOLS is a string literal that the preprocessor supplies and the compiler joins
  // to its neighbours. Error output is merged in, so a script that fails to run shows its message
  // in the test's failure text.
  const std::string command = "node " ZEMKO_SERVICE_TOOLS "/check-request.mjs " + method + " '" +
                              path + "' < " + file.string() + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    output.append(buffer, got);
  }
  pclose(pipe);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  // The trailing line ends are gone by now, which the caller's exact comparison with "fits" relies
  // on.
  return output;
}

struct DescribedRequest {
  std::string name;
  std::string method;
  std::string path;
  json body;
  // One expectation for both sides: the description and the service have to agree on it.
  bool accepted;
};

// What the service accepts, the description accepts, and what it refuses for its shape, the
// description refuses: members it does not read (ignored) and null for a member that may be left
// out.
TEST_F(ServerTest, TheDescriptionAcceptsTheRequestsTheServiceAccepts) {
  const Account owner = register_owner(client, "described@example.com");
  // The rows run in order against one service, so each address that is to be created must be new.
  // The JSON library turns a braced list of pairs with string keys into an object, so a list
  // holding a single object, such as items or records, takes one more pair of braces.
  const std::vector<DescribedRequest> requests = {
      {"RegistrationWithNullsAndAnUnreadMember", "POST", "/api/v1/auth/register",
       json{{"email", "nulls@example.com"},
            {"password", password},
            {"display_name", nullptr},
            {"company_name", nullptr},
            {"invite_code", nullptr},
            {"locale", "en"}},
       true},
      {"MemberWithoutName", "POST", "/api/v1/sub-users",
       json{{"email", "member@example.com"},
            {"password", password},
            {"display_name", nullptr},
            {"note", "from the generated client"}},
       true},
      {"BatchWithNullAddressAndPassword", "POST", "/api/v1/sub-users/batch",
       json{{"items", {{{"display_name", "Row"}, {"email", nullptr}, {"row", 1}}}},
            {"password_mode", "RANDOM"},
            {"fixed_password", nullptr}},
       true},
      {"AiAccountWithDefaultsLeftNull", "POST", "/api/v1/ai-accounts",
       json{{"name", "Nulls"},
            {"account", "nulls@provider.example"},
            {"aiType", "codex"},
            {"platform", nullptr},
            {"accountType", nullptr},
            {"usageScope", nullptr},
            {"supportedDevTools", nullptr},
            {"autoRenew", nullptr},
            {"colour", "teal"}},
       true},
      {"UsageRecordWithoutModel", "POST", "/api/v1/usage/records",
       json{{"records",
             {{{"occurredAt", 1704067200},
               {"model", nullptr},
               {"tokens", {{"input", 1}}},
               {"latencyMs", 12}}}}},
       true},
      {"RelayKeyWithAnUnreadMember", "POST", "/api/v1/relay-keys",
       json{{"name", "laptop"}, {"expires", "never"}}, true},
      {"NameOfTheWrongType", "POST", "/api/v1/auth/register",
       json{{"email", "typed@example.com"}, {"password", password}, {"display_name", 5}}, false},
      {"RequiredMemberNull", "POST", "/api/v1/auth/login",
       json{{"email", nullptr}, {"password", password}}, false},
  };
  for (const DescribedRequest& request : requests) {
    const std::string fit = fit_to_description(request.method, request.path, request.body);
    // Any text other than "fits" counts as a refusal, so a row expected to be refused also passes
    // when the script itself fails. The text is printed only on a mismatch.
    EXPECT_EQ(fit == "fits", request.accepted) << request.name << ": " << fit;
    const Reply reply = client.send(request.method, request.path, request.body, owner.token);
    // Statuses below 300 count as accepted, which covers 200 and 201 alike.
    EXPECT_EQ(reply.status < 300, request.accepted) << request.name << ": " << reply.body;
  }
}

TEST(ServerPorts, InvitationLinksNameThePortReallyBoundWithoutPublicUrl) {
  TempDir dir;
  // With an empty public URL the service has to build links from its own address. The expected
  // prefix uses the port it reports, not one fixed in advance.
  ServiceProcess service(dir.path(), {"--public-url", ""});
  HttpClient client(service.port());
  const Account owner = register_owner(client, "links@example.com");
  const Reply invite =
      client.send("POST", "/api/v1/team/invites", json{{"role", "member"}}, owner.token);
  ASSERT_EQ(invite.status, 201u) << invite.body;
  const std::string url = invite.json["invite_url"];
  EXPECT_EQ(url.rfind("http://127.0.0.1:" + std::to_string(service.port()) + "/#/auth?invite=", 0),
            0u)
      << url;
}

// A gauge of the metrics address, or -1 when it is missing.
double gauge(const HttpClient& metrics, const std::string& name) {
  // Kept in a variable because the match only points into this text and is read after the search.
  const std::string text = metrics.get("/metrics").body;
  std::smatch match;
  // The line ends tie the pattern to a whole line, so a longer name or a comment line that
  // contains this one does not match. The -1 is below any number of workers, so the waiting loop
  // below goes on when the gauge is missing.
  if (!std::regex_search(text, match, std::regex("\n" + name + " (\\S+)\n"))) return -1;
  return std::stod(match[1]);
}

bool any_ready(const std::vector<std::future<Reply>>& replies) {
  return std::any_of(replies.begin(), replies.end(), [](const std::future<Reply>& reply) {
    // A wait of zero seconds only looks at the state. The futures here come from
    // std::launch::async, so none reports itself as deferred.
    return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
}

// Writes that wait on the database hold every worker, and reads queue behind them: the network
// threads still read every request, and the health probe is answered meanwhile.
TEST(ServerLanes, HealthIsAnsweredWhileEveryWorkerWaitsOnTheDatabase) {
  // Small numbers, passed to the service below, so that a few requests are enough to occupy every
  // worker and then every network thread.
  constexpr int workers = 3;
  constexpr int network_threads = 2;
  TempDir dir;
  ServiceProcess service(
      dir.path(), {"--workers", std::to_string(workers), "--hash-threads", "1", "--io-threads",
                   std::to_string(network_threads), "--metrics-listen", "127.0.0.1:0"});
  const HttpClient client(service.port());
  const HttpClient metrics(service.metrics_port());
  const Account owner = register_owner(client, "lanes@example.com");
  const json report = {{"records", {{{"occurredAt", 1704067200}, {"tokens", {{"input", 1}}}}}}};
  // The range starts and ends at the second in which the reported records occurred, so the final
  // count covers them.
  const std::string summary = "/api/v1/usage/summary?from=1704067200&to=1704067200";

  // Declared before the lock, so that a failed check lets the lock go before waiting for them.
  std::vector<std::future<Reply>> writes;
  std::vector<std::future<Reply>> reads;
  std::future<Reply> health;
  // From here until the release, writes to usage_records cannot finish, so each write request
  // keeps its worker.
  HeldWriteLock lock(dir.path(), "usage_records");
  for (int i = 0; i < workers; ++i) {
    // Each request needs a thread of its own because the call blocks until the reply. The lambda
    // captures by reference, and what it uses is declared before the futures and so outlives them.
    writes.push_back(std::async(std::launch::async, [&] {
      return client.send("POST", "/api/v1/usage/records", report, owner.token);
    }));
  }
  // Each worker holds a database connection while its write waits for the lock.
  for (int tries = 0; tries < 1000 && gauge(metrics, "zemko_db_connections_in_use") < workers;
       ++tries) {
    // A thousand tries of 10 ms give the writes about 10 seconds, plus the time of the scrapes, to
    // reach the database.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The loop also ends when its tries run out. Without all three workers occupied, a prompt health
  // answer would prove nothing, so the test stops here.
  ASSERT_EQ(gauge(metrics, "zemko_db_connections_in_use"), static_cast<double>(workers));
  // As many reads as network threads, then the probe.
  for (int i = 0; i < network_threads; ++i) {
    // If a network thread waited for the read it had passed on, these two would occupy both
    // threads and the probe would go unanswered.
    reads.push_back(
        std::async(std::launch::async, [&] { return client.get(summary, owner.token); }));
  }
  health = std::async(std::launch::async, [&] { return client.get("/healthz"); });
  // The bound only keeps a failing run from waiting for ever: the lock is still held.
  const bool health_answered =
      health.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Must be taken before the release, after which the requests may finish at any moment. It shows
  // that the probe overtook requests that were truly stuck.
  const bool others_waited = !any_ready(writes) && !any_ready(reads);
  // Has to come before the get() calls below, which would otherwise wait for writes that the lock
  // holds back.
  lock.release();

  // Checked before health.get(), which would block on an unanswered probe with no time limit.
  ASSERT_TRUE(health_answered);
  EXPECT_EQ(health.get().status, 200u);
  EXPECT_TRUE(others_waited);
  for (auto& write : writes) EXPECT_EQ(write.get().status, 201u);
  for (auto& read : reads) EXPECT_EQ(read.get().status, 200u);
  // Each write reported one record, so a count of 3 shows that all the delayed writes were stored,
  // and none of them twice.
  EXPECT_EQ(client.get(summary, owner.token).json["count"], workers);
}

}  // namespace
}  // namespace zemko::test
