// What operators watch: the JSON access log with request ids, and the Prometheus metrics on their
// own address, read back through a real parser of the text format.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/team.hpp"

namespace zemko::test {
namespace {

using nlohmann::json;

// The JSON lines of the service's standard output.
std::vector<json> access_lines(const std::string& output) {
  // Lines that do not begin with a brace, such as start-up notes, are passed over. One that does
  // must be valid JSON, since json::parse throws otherwise and fails the test.
  std::vector<json> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("{")) lines.push_back(json::parse(line));
  }
  return lines;
}

// Keeps the order of the log. at() throws on a line without a request id, so an access line
// lacking one cannot slip through.
std::vector<json> lines_with(const std::vector<json>& lines, const std::string& request_id) {
  std::vector<json> found;
  for (const json& line : lines) {
    if (line.at("request_id") == request_id) found.push_back(line);
  }
  return found;
}

class AccessLogTest : public ::testing::Test, protected ServiceFixture {};

TEST_F(AccessLogTest, EachAnswerIsOneJsonLineNamedByTheRequestIdItEchoes) {
  const Account owner = register_owner(client, "log@example.com");
  // No account has this id, hence the 404; the request carries an id of its own with a dash, a dot
  // and an underscore, all of which must survive.
  const Reply refused =
      client.raw("DELETE", "/api/v1/ai-accounts/987654", "",
                 {{"Authorization", "Bearer " + owner.token}, {"X-Request-Id", "trace-42.a_b"}});
  EXPECT_EQ(refused.status, 404u);
  EXPECT_EQ(refused.header("X-Request-Id"), "trace-42.a_b");
  // Sent without an id, so the service has to make one: 32 lower-case hex digits.
  const Reply missing = client.get("/nothing/here/55");
  const std::string made = missing.header("X-Request-Id");
  EXPECT_TRUE(std::regex_match(made, std::regex("[0-9a-f]{32}"))) << made;
  // Lines are written in batches, so the output is read after the stop, when the last batch is
  // out.
  service.stop();

  const auto lines = access_lines(service.output());
  const auto traced = lines_with(lines, "trace-42.a_b");
  ASSERT_EQ(traced.size(), 1u) << service.output();
  const std::set<std::string> keys = {"time",  "request_id", "client",      "method",
                                      "route", "status",     "duration_ms", "bytes"};
  std::set<std::string> seen;
  for (const auto& [key, value] : traced[0].items()) seen.insert(key);
  // Comparing whole sets fails on an extra key as well as on a missing one, so a new field in the
  // log must be added here too.
  EXPECT_EQ(seen, keys);
  EXPECT_EQ(traced[0]["method"], "DELETE");
  // The route is logged as its pattern, without the 987654 that was asked for.
  EXPECT_EQ(traced[0]["route"], "/api/v1/ai-accounts/{id}");
  EXPECT_EQ(traced[0]["status"], 404);
  EXPECT_EQ(traced[0]["client"], "127.0.0.1");
  EXPECT_GT(traced[0]["bytes"].get<long long>(), 0);
  EXPECT_GE(traced[0]["duration_ms"].get<double>(), 0.0);
  // UTC with milliseconds, in the form 2024-05-06T07:08:09.123Z.
  EXPECT_TRUE(std::regex_match(traced[0]["time"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  const auto unmatched = lines_with(lines, made);
  ASSERT_EQ(unmatched.size(), 1u);
  EXPECT_EQ(unmatched[0]["route"], "(unmatched)");
}

// Lines are written in batches; a quiet service must still write its last answers' lines
// without waiting for the next request or for its stop.
TEST_F(AccessLogTest, LinesReachTheOutputWhileTheServiceRuns) {
  for (const std::string id : {"live-1", "live-2", "live-3"}) {
    EXPECT_EQ(client.raw("GET", "/healthz", "", {{"X-Request-Id", id}}).status, 200u);
  }
  // Polls every 20 ms for up to 5 seconds and stops as soon as the last request's line is there.
  // The service is left running on purpose, as a stop would write the lines out anyway.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::vector<json> lines;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lines = access_lines(service.output());
  } while (lines_with(lines, "live-3").empty() && std::chrono::steady_clock::now() < deadline);
  for (const std::string id : {"live-1", "live-2", "live-3"}) {
    // Exactly one: a line must be neither lost nor written again with a later batch.
    EXPECT_EQ(lines_with(lines, id).size(), 1u) << id << " in:\n" << service.output();
  }
}

TEST_F(AccessLogTest, OfferedIdsThatAreNotSaneAreReplaced) {
  // One character over the longest id accepted, a space, a semicolon, a quote, nothing at all, and
  // a letter outside ASCII.
  const std::vector<std::string> offers = {std::string(65, 'a'), "two words", "semi;colon",
                                           "quote\"d",           "",          "ü-umlaut"};
  std::set<std::string> made;
  for (const std::string& offer : offers) {
    const Reply reply = client.raw("GET", "/healthz", "", {{"X-Request-Id", offer}});
    const std::string id = reply.header("X-Request-Id");
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << offer << " -> " << id;
    made.insert(id);
  }
  // Six offers must give six different ids, so a replacement cannot be a fixed value.
  EXPECT_EQ(made.size(), offers.size()) << "ids must differ";
  // The other side of the length limit: 64 characters are echoed unchanged, where 65 were
  // replaced.
  EXPECT_EQ(client.raw("GET", "/healthz", "", {{"X-Request-Id", std::string(64, 'b')}})
                .header("X-Request-Id"),
            std::string(64, 'b'));
}

TEST_F(AccessLogTest, RefusalsBeforeTheHandlersAreLoggedAndEchoed) {
  // One byte more than 1 MiB, that is 1,048,577 bytes, which is refused for its size before a
  // handler sees it.
  const std::string big(1024 * 1024 + 1, 'x');
  const Reply reply = client.raw("POST", "/api/v1/auth/login", big,
                                 {{"Content-Type", "application/json"}, {"X-Request-Id", "big-1"}});
  EXPECT_EQ(reply.status, 413u);
  EXPECT_EQ(reply.header("X-Request-Id"), "big-1");
  service.stop();
  const auto lines = lines_with(access_lines(service.output()), "big-1");
  ASSERT_EQ(lines.size(), 1u);
  // A request turned away this early has no route to name, so a fixed word stands in its place,
  // distinct from the "(unmatched)" of an unknown path.
  EXPECT_EQ(lines[0]["route"], "(refused)");
  EXPECT_EQ(lines[0]["status"], 413);
}

TEST_F(AccessLogTest, NeverHoldsTokensPasswordsQueriesOrPaths) {
  const Account owner = register_owner(client, "secret@example.com");
  const Reply invite =
      client.send("POST", "/api/v1/team/invites", json{{"role", "member"}}, owner.token);
  const std::string url = invite.json["invite_url"];
  // "invite=" is 7 characters long, so the token starts 7 past the place where it was found. The
  // rest of the URL is taken, which means the token has to be its last part.
  const std::string invite_token = url.substr(url.find("invite=") + 7);
  const std::string code = invite.json["short_code"];
  // Both invite secrets are sent in a query string, and the 200 shows that they are live values
  // which the log had the chance to record.
  EXPECT_EQ(client.get("/api/v1/team/invites/preview?token=" + invite_token).status, 200u);
  EXPECT_EQ(client.get("/api/v1/team/invites/preview?code=" + code).status, 200u);
  const long long id = invite.json["id"];
  // Puts the invite's id into a path, for the route checks at the end.
  client.send("DELETE", "/api/v1/team/invites/" + std::to_string(id), std::nullopt, owner.token);
  service.stop();

  const std::string log = service.output();
  // Besides the values themselves, "token=" and "code=" are searched for, which would betray a
  // logged query string even if its value were cut or encoded.
  for (const std::string& secret :
       std::vector<std::string>{owner.token, invite_token, code, password, "token=", "code="}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log:\n" << log;
  }
  std::set<std::string> routes;
  for (const json& line : access_lines(log)) routes.insert(line["route"]);
  // These two also show that the requests were logged at all; on an empty log the searches above
  // would pass without proving anything.
  EXPECT_TRUE(routes.contains("/api/v1/team/invites/{id}"));
  EXPECT_TRUE(routes.contains("/api/v1/team/invites/preview"));
  EXPECT_FALSE(routes.contains("/api/v1/team/invites/" + std::to_string(id)));
}

// --- Metrics ---------------------------------------------------------------------------------

// The families of a Prometheus text as the npm parser reads them, by name.
std::map<std::string, json> parsed(const std::string& text) {
  // Holds the text until the parser has read it; the folder goes when this function returns or
  // throws.
  TempDir dir;
  const auto file = dir.path() / "metrics.txt";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command opens it.
  std::ofstream(file) << text;
  // The tools folder is a string literal from the build, joined to its neighbours by the compiler.
  // Error output is merged into the pipe so that the exception below can quote the parser's
  // complaint.
  const std::string command =
      "node " ZEMKO_SERVICE_TOOLS "/parse-metrics.mjs < " + file.string() + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, got);
  // Waits for the parser to end. Any status but 0 means that it refused the text, and throwing
  // here fails the test with both the complaint and the metrics.
  const int status = pclose(pipe);
  if (status != 0)
    throw std::runtime_error("the parser refused the metrics: " + output + "\n" + text);
  std::map<std::string, json> families;
  // The map holds one entry per name; should a name come twice, the later family replaces the
  // earlier.
  for (json& family : json::parse(output)) families[family["name"]] = family;
  return families;
}

// The sample of `family` whose labels include all of `labels`; null when there is none.
json sample(const std::map<std::string, json>& families, const std::string& family,
            const json& labels = json::object()) {
  const auto found = families.find(family);
  if (found == families.end()) return nullptr;
  // Returns the first sample that fits and adds nothing up. A caller that leaves out a label, such
  // as the status, gets one of the matching series, not their sum.
  for (const json& metric : found->second["metrics"]) {
    bool all = true;
    for (const auto& [name, value] : labels.items()) {
      // A label the sample lacks is read as an empty string, so it fails to match any value that
      // is not empty. With no labels asked for, the first sample fits.
      all = all && metric.value("labels", json::object()).value(name, "") == value;
    }
    if (all) return metric;
  }
  return nullptr;
}

// A missing sample counts as 0, which lets a test read a counter before its first event. Where
// presence itself matters, ask sample() instead. The parser delivers values as strings, hence the
// conversion.
double value_of(const std::map<std::string, json>& families, const std::string& family,
                const json& labels = json::object()) {
  const json metric = sample(families, family, labels);
  return metric.is_null() ? 0.0 : std::stod(metric["value"].get<std::string>());
}

// The order of the fields matters: the folder exists before the service that works in it, and the
// service before the two clients that ask it for its ports. Port 0 lets the system pick a free
// one, so parallel runs do not collide.
struct MetricsFixture : ::testing::Test {
  TempDir dir;
  ServiceProcess service{dir.path(), {"--metrics-listen", "127.0.0.1:0"}};
  HttpClient client{service.port()};
  HttpClient metrics{service.metrics_port()};

  std::map<std::string, json> scrape() const {
    const Reply reply = metrics.get("/metrics");
    EXPECT_EQ(reply.status, 200u);
    // rfind with position 0 tests the beginning of the string, so a charset may follow the
    // version.
    EXPECT_EQ(reply.header("Content-Type").rfind("text/plain; version=0.0.4", 0), 0u);
    return parsed(reply.body);
  }
};

TEST_F(MetricsFixture, RequestsCountByRoutePatternAndStatusClass) {
  const json register_labels = {{"route", "/api/v1/auth/register"}, {"method", "POST"}};
  const auto before = scrape();
  EXPECT_EQ(value_of(before, "zemko_http_requests_total", register_labels), 0.0);

  const Account owner = register_owner(client, "metrics@example.com");
  // Three different ids that must end up in one series under the route's pattern.
  for (int id : {987651, 987652, 987653}) {
    client.send("DELETE", "/api/v1/ai-accounts/" + std::to_string(id), std::nullopt, owner.token);
  }
  // An unknown path and, next, a method outside the usual ones. Callers can invent both without
  // end, so each must fall under a fixed label, "(unmatched)" and "other".
  client.get("/no/such/path/777");
  client.raw("PROPFIND", "/healthz", "");

  // An answer is counted once it has left, and the network threads may count answers of
  // different connections in any order: wait until each of them is counted.
  const auto counted = [](const std::map<std::string, json>& families) {
    const auto count = [&families](const json& labels) {
      return value_of(families, "zemko_http_requests_total", labels);
    };
    // At least, not exactly: a count that is too high ends the wait too, and the exact comparisons
    // below then report it.
    return count({{"route", "/api/v1/auth/register"}, {"method", "POST"}}) >= 1.0 &&
           count({{"route", "/api/v1/ai-accounts/{id}"}, {"method", "DELETE"}}) >= 3.0 &&
           count({{"route", "(unmatched)"}}) >= 1.0 && count({{"method", "other"}}) >= 1.0;
  };
  auto after = scrape();
  // 250 polls of 20 ms, about 5 seconds. On a timeout the test goes on, and the checks below show
  // which count is missing.
  for (int poll = 0; poll < 250 && !counted(after); ++poll) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    after = scrape();
  }
  for (const json& metric : after.at("zemko_http_requests_total")["metrics"]) {
    const std::string route = metric["labels"]["route"];
    EXPECT_TRUE(route.starts_with("/api/v1/") || route.starts_with("(") || route == "/healthz")
        << route;
    // "98765" is the common beginning of the three account ids, so one search covers them all.
    for (const char* raw : {"98765", "/no/such", "777"}) {
      EXPECT_EQ(route.find(raw), std::string::npos) << route;
    }
    EXPECT_NE(metric["labels"]["method"], "PROPFIND");
  }
  EXPECT_EQ(value_of(after, "zemko_http_requests_total",
                     {{"route", "/api/v1/auth/register"}, {"method", "POST"}, {"status", "2xx"}}),
            1.0);
  EXPECT_EQ(
      value_of(after, "zemko_http_requests_total",
               {{"route", "/api/v1/ai-accounts/{id}"}, {"method", "DELETE"}, {"status", "4xx"}}),
      3.0);
  EXPECT_EQ(
      value_of(after, "zemko_http_requests_total", {{"route", "(unmatched)"}, {"status", "4xx"}}),
      1.0);
  EXPECT_EQ(value_of(after, "zemko_http_requests_total", {{"method", "other"}}), 1.0);

  const json histogram = sample(after, "zemko_http_request_duration_seconds",
                                {{"route", "/api/v1/ai-accounts/{id}"}, {"method", "DELETE"}});
  ASSERT_FALSE(histogram.is_null());
  // The parser gives counts as strings. The +Inf bucket takes in every observation, so it must
  // equal the total count.
  EXPECT_EQ(histogram["count"], "3");
  EXPECT_EQ(histogram["buckets"]["+Inf"], "3");
  EXPECT_GT(std::stod(histogram["sum"].get<std::string>()), 0.0);
  // Buckets are cumulative.
  double previous = 0;
  // A sample of the bounds in rising order. Counts such as 0, 2, 3, 3, 3, 3 pass, while a 2
  // followed by a 1 would mean that buckets count separately.
  for (const char* bound : {"0.001", "0.01", "0.1", "1", "2.5", "+Inf"}) {
    const double count = std::stod(histogram["buckets"][bound].get<std::string>());
    EXPECT_GE(count, previous) << bound;
    previous = count;
  }
}

TEST_F(MetricsFixture, ServiceAndProcessFiguresAreThere) {
  register_owner(client, "figures@example.com");
  // The fifth failure locks the address; the next attempt is refused without a hash.
  for (int attempt = 0; attempt < 6; ++attempt) {
    // The replies are ignored here; the throttle counter read below speaks for the refused
    // attempt.
    client.send("POST", "/api/v1/auth/login",
                json{{"email", "figures@example.com"}, {"password", "wrong password"}});
  }
  // The last answer may leave before its request has let go of its connection, its hash worker
  // and its in-flight count; the gauges must settle to zero, never stay above it.
  const std::vector<std::string> gauges = {
      "zemko_http_requests_in_flight", "zemko_db_connections_in_use",
      "zemko_db_connections_waiting", "zemko_password_hashes_running"};
  const auto settled = [&gauges](const std::map<std::string, json>& families) {
    return std::ranges::all_of(gauges,
                               [&](const std::string& g) { return value_of(families, g) == 0.0; });
  };
  auto families = scrape();
  for (int poll = 0; poll < 250 && !settled(families); ++poll) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    families = scrape();
  }
  EXPECT_GE(value_of(families, "zemko_sign_in_throttled_total"), 1.0);
  for (const std::string& gauge : gauges) EXPECT_EQ(value_of(families, gauge), 0.0) << gauge;
  // Nothing in this test drives these to a known value, so their presence is checked and not their
  // size.
  for (const char* name :
       {"zemko_db_transaction_retries_total", "zemko_password_hashes_refused_total",
        "process_cpu_seconds_total", "process_open_fds", "process_threads"}) {
    EXPECT_FALSE(sample(families, name).is_null()) << name;
  }
  // Rough bounds that catch a wrong unit: memory given in KiB would stay far below a million, and
  // an uptime in place of a Unix time far below 1.6e9.
  EXPECT_GT(value_of(families, "process_resident_memory_bytes"), 1e6);
  EXPECT_GT(value_of(families, "process_start_time_seconds"), 1.6e9);
}

TEST(MetricsFlood, RefusedPasswordWorkIsCounted) {
  TempDir other;
  // A single hash thread and 64 MiB for each hash keep that thread busy long enough for eight
  // sign-ins at once to outrun it.
  ServiceProcess narrow(other.path(), {"--metrics-listen", "127.0.0.1:0", "--hash-threads", "1",
                                       "--pwhash-mem-kib", "65536", "--pwhash-ops", "3"});
  const HttpClient narrow_client(narrow.port());
  std::vector<std::thread> flood;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing it, the client by reference
    // because it outlives the joined threads. Every thread uses an address of its own, so the lock
    // on repeated failures for one address cannot be what refuses them.
    flood.emplace_back([&narrow_client, i] {
      narrow_client.send("POST", "/api/v1/auth/login",
                         json{{"email", "flood" + std::to_string(i) + "@example.com"},
                              {"password", "whatever pass"}});
    });
  }
  for (auto& thread : flood) thread.join();
  const Reply text = HttpClient(narrow.metrics_port()).get("/metrics");
  // How many are turned away depends on timing, so one is enough.
  EXPECT_GE(value_of(parsed(text.body), "zemko_password_hashes_refused_total"), 1.0);
}

TEST_F(MetricsFixture, OnlyMetricsAnswerThereAndNowhereElse) {
  EXPECT_EQ(metrics.get("/").status, 404u);
  EXPECT_EQ(metrics.get("/metrics/more").status, 404u);
  // The path alone is not enough; another method on it is answered like an unknown path.
  EXPECT_EQ(metrics.send("POST", "/metrics", json::object()).status, 404u);
  // The public port must not show the metrics, even while they are switched on.
  EXPECT_EQ(client.get("/metrics").status, 404u);
}

TEST(MetricsSettings, OffUnlessGiven) {
  TempDir dir;
  ServiceProcess service(dir.path());
  // The start-up notes announce the metrics address when there is one, so the missing note shows
  // that nothing listens by default.
  EXPECT_EQ(service.output().find("metrics on"), std::string::npos) << service.output();
}

}  // namespace
}  // namespace zemko::test
