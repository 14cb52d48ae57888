// Connections as an attacker holds them: caps in all and per client address, slow request heads,
// slow readers of long answers, failing accepts, the client address behind proxies, request
// framing in doubt and requests that are not HTTP. Each checks who is served and who is refused,
// never how long anything took.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "support/team.hpp"
#include "support/wire.hpp"

namespace zemko::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A request after which the service closes the connection, so that its answer ends there.
std::string request(const std::string& target, const std::string& extra_headers = "") {
  // Each extra header has to bring its own line end, because the empty line that ends the head
  // follows directly.
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra_headers +
         "\r\n";
}

// Looks at the start of the status line only, so the empty answer of a closed connection counts as
// not served.
bool served(const std::string& answer) { return answer.starts_with("HTTP/1.1 200"); }

// A request from `from` on a fresh connection, tried until it is served: a closed connection
// gives its place back once the service has seen it end.
bool eventually_served(unsigned short port, const std::string& from, const std::string& target) {
  // 200 tries with 50 ms between them allow at least ten seconds, and the first success ends the
  // wait.
  for (int attempt = 0; attempt < 200; ++attempt) {
    // The connection is a temporary that ends with this statement, so a failed try does not keep a
    // place from the next one.
    if (served(Connection(port, from).answer(request(target)))) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Idle connections from `from`, each one taken in by the service before the next is opened.
std::vector<std::unique_ptr<Connection>> hold(unsigned short port, const std::string& from,
                                              int count) {
  std::vector<std::unique_ptr<Connection>> held;
  for (int i = 0; i < count; ++i) held.push_back(std::make_unique<Connection>(port, from));
  return held;
}

// --- Connection caps -------------------------------------------------------------------------

struct CapCase {
  // Becomes the last part of the test's name, where gtest takes only letters, digits and
  // underscores and wants each name once in a suite.
  std::string name;
  std::vector<std::string> flags;
  // Idle connections held open, by address, before the probes.
  std::vector<std::pair<std::string, int>> held;
  // Addresses that get no place while the held connections are open and must get one after those
  // are closed.
  std::vector<std::string> refused;
  // Stays empty where the total is used up, since then no address can be served.
  std::vector<std::string> served;
};

// gtest finds this overload by argument type and prints the case's name where it would otherwise
// print the raw bytes of the struct.
void PrintTo(const CapCase& c, std::ostream* os) { *os << c.name; }

class ConnectionCaps : public ::testing::TestWithParam<CapCase> {};

// The order matters: fill the places, probe the refused addresses, probe the others, then free the
// places and probe the refused ones again. The last step shows that the cap counts open
// connections, not those ever made.
TEST_P(ConnectionCaps, OverACapIsClosedAtOnceWhileOthersAreServed) {
  const CapCase& c = GetParam();
  TempDir dir;
  ServiceProcess service(dir.path(), c.flags);
  // No connection before the held ones: each of those is taken in, in order, before the probes.
  const std::string health = request("/healthz");
  std::vector<std::unique_ptr<Connection>> held;
  for (const auto& [from, count] : c.held) {
    // Moved into one vector, so that every held connection stays open until held.clear() and not
    // just until this loop ends.
    for (auto& connection : hold(service.port(), from, count))
      held.push_back(std::move(connection));
  }
  for (const std::string& from : c.refused) {
    // Named and not a temporary, because closed() is asked after the answer was read.
    const Connection probe(service.port(), from);
    // An empty answer is the expected refusal: the connection is closed without an HTTP error.
    EXPECT_EQ(probe.answer(health), "") << from << " was served over a cap";
    EXPECT_TRUE(probe.closed()) << from;
  }
  for (const std::string& from : c.served) {
    // Each probe closes with its statement, so the probes do not add up and reach a cap
    // themselves.
    EXPECT_TRUE(served(Connection(service.port(), from).answer(health))) << from;
  }
  // A place given back is taken again.
  held.clear();
  // Retried, because the service notices the closed connections some time after clear() has
  // returned.
  for (const std::string& from : c.refused) {
    EXPECT_TRUE(eventually_served(service.port(), from, "/healthz")) << from;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Caps, ConnectionCaps,
    ::testing::Values(CapCase{"PerAddress",
                              {"--max-connections-per-address", "8"},
                              {{"127.0.0.2", 8}},
                              {"127.0.0.2"},
                              {"127.0.0.1", "127.0.0.3"}},
                      CapCase{"InAll",
                              {"--max-connections", "10", "--max-connections-per-address", "6"},
                              {{"127.0.0.2", 6}, {"127.0.0.3", 4}},
                              {"127.0.0.4", "127.0.0.2"},
                              {}},
                      // A dual-stack listener sees IPv4 clients as IPv4-mapped IPv6 addresses: each
                      // still counts as its own address, not as one shared /64.
                      CapCase{"PerAddressOnDualStackListener",
                              {"--listen", "[::]:0", "--max-connections-per-address", "8"},
                              {{"127.0.0.2", 8}},
                              {"127.0.0.2"},
                              {"127.0.0.1", "127.0.0.3"}},
                      // A trusted proxy speaks for many clients: only the total bounds it.
                      CapCase{"TrustedProxyCountsInTheTotalOnly",
                              {"--trusted-proxies", "127.0.0.2", "--max-connections", "12",
                               "--max-connections-per-address", "4"},
                              {{"127.0.0.2", 12}},
                              {"127.0.0.3", "127.0.0.2"},
                              {}}),
    [](const auto& info) { return info.param.name; });

// --- Timeouts --------------------------------------------------------------------------------

// Seconds for one request; waiting between requests may be much longer.
const std::vector<std::string> short_reads = {"--read-timeout", "1", "--idle-timeout", "60"};

// A connection that has not yet sent a request falls under the read timeout of 1 s and not under
// the idle timeout of 60 s.
TEST(SlowRequests, AConnectionThatSendsNothingIsClosed) {
  TempDir dir;
  ServiceProcess service(dir.path(), short_reads);
  const Connection silent(service.port(), "127.0.0.2");
  // 20 s lies well above the one timeout and well below the other, so a connection held to the
  // idle timeout would still be open at the check that follows.
  EXPECT_EQ(silent.receive(1, 20s), "");
  EXPECT_TRUE(silent.closed());
  // The same address is served on a new connection, so being cut off does not count against it.
  EXPECT_TRUE(served(Connection(service.port(), "127.0.0.2").answer(request("/healthz"))));
}

// The head has 114 bytes, which at 150 ms each takes about 17 s, while each single pause stays far
// below the 1 s limit. A timeout that started again with each byte would let it through, so the
// cut shows that the limit covers the head as a whole.
TEST(SlowRequests, AHeadTrickledSlowerThanTheReadTimeoutIsCut) {
  TempDir dir;
  ServiceProcess service(dir.path(), short_reads);
  const Connection slow(service.port(), "127.0.0.2");
  const std::string head = request("/healthz", "X-Padding: " + std::string(40, 'a') + "\r\n");
  std::size_t sent = 0;
  // Ends on whichever comes first: the whole head sent, the connection seen closed, or a failed
  // send. In the last two cases sent stays below the size of the head.
  while (sent < head.size() && !slow.closed() && slow.send(head.substr(sent, 1))) {
    ++sent;
    std::this_thread::sleep_for(150ms);
  }
  EXPECT_LT(sent, head.size()) << "the whole head was read";
  EXPECT_TRUE(slow.closed());
  EXPECT_EQ(slow.receive(1, 1s), "") << "the cut request was answered";
}

TEST(SlowRequests, AKeptAliveConnectionWaitsLongerThanTheReadTimeoutBetweenRequests) {
  TempDir dir;
  ServiceProcess service(dir.path(), short_reads);
  const Connection connection(service.port(), "127.0.0.2");
  // Without "Connection: close", HTTP/1.1 keeps the connection open for the second request.
  const std::string kept_alive = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  EXPECT_TRUE(served(connection.answer(kept_alive)));
  // Well past the read timeout of 1 s and well within the idle timeout of 60 s, so the second
  // answer shows which of the two applies between requests.
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(served(connection.answer(kept_alive)));
}

TEST(SlowRequests, AnAnswerReadSlowlyIsSentWhole) {
  TempDir dir;
  // Far more than the socket buffers hold, so the service is still sending while the client
  // reads, for longer than the read timeout.
  const std::size_t size = 16 * 1024 * 1024;
  std::filesystem::create_directory(dir.path() / "web");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the service starts.
  std::ofstream(dir.path() / "web" / "big.txt") << std::string(size, 'z');
  // A copy, since short_reads is shared by the other tests and const.
  std::vector<std::string> flags = short_reads;
  flags.insert(flags.end(), {"--web-root", (dir.path() / "web").string()});
  ServiceProcess service(dir.path(), flags);
  const Connection reader(service.port(), "127.0.0.2", 256 * 1024);
  ASSERT_TRUE(reader.send(request("/big.txt")));
  // Room for the body and 4096 bytes of head. Read in pieces of 128 KiB with 50 ms between them,
  // 16 MiB are 128 pieces and take about 6.4 s, several times the read timeout.
  const std::string answer = reader.receive(size + 4096, 20s, 128 * 1024, 50ms);
  // Prints only the first 200 characters, as a failure would otherwise put 16 MiB into the log.
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 200);
  const auto body = answer.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  // body is where the four bytes ending the head begin, so they are taken off as well; what is
  // left must be the whole file.
  EXPECT_EQ(answer.size() - body - 4, size);
}

// --- Accepting when out of descriptors -------------------------------------------------------

std::size_t open_descriptors(pid_t pid) {
  // Linux lists one entry here for each descriptor the process has open, so the count is a
  // snapshot of the running service.
  const auto folder = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                std::filesystem::directory_iterator()));
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // Goes on one character after each find, so overlapping matches would count too: "aa" is in
  // "aaa" twice.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Takes the service through four states: healthy, short of descriptors, still short under more
// connections, and healthy again. The limit is changed from outside with prlimit, so the service
// runs without a restart.
TEST(AcceptFailures, PauseSayOnceAndEndWhenDescriptorsAreFreeAgain) {
  TempDir dir;
  ServiceProcess service(dir.path());
  ASSERT_TRUE(served(Connection(service.port(), "127.0.0.1").answer(request("/healthz"))));
  // Kept so that the same limits can be put back at the end.
  rlimit before{};
  ASSERT_EQ(prlimit(service.pid(), RLIMIT_NOFILE, nullptr, &before), 0);
  // One above the number open now leaves room for hardly any new descriptor. The hard limit stays
  // as it was, because a process without privileges could not raise it again.
  const rlimit scarce{open_descriptors(service.pid()) + 1, before.rlim_max};
  ASSERT_EQ(prlimit(service.pid(), RLIMIT_NOFILE, &scarce, nullptr), 0);

  const std::string said = "accepting client connections failed";
  // These connects succeed although the service cannot accept: the kernel completes the handshake
  // and queues the connection on the listening socket.
  std::vector<std::unique_ptr<Connection>> waiting = hold(service.port(), "127.0.0.2", 4);
  // Waits up to about ten seconds for the first message, since the service writes it in its own
  // time.
  for (int i = 0; i < 400 && count_of(service.output(), said) == 0; ++i) {
    std::this_thread::sleep_for(25ms);
  }
  // More connections while the service keeps failing: the log says it once.
  auto more = hold(service.port(), "127.0.0.3", 4);
  // Leaves time for accepting to fail again, so that the count of one below means something.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(count_of(service.output(), said), 1u) << service.output();

  ASSERT_EQ(prlimit(service.pid(), RLIMIT_NOFILE, &before, nullptr), 0);
  // These connections were queued during the shortage and nobody reconnects. The newest is asked
  // first, so accepting has to have resumed right down to the end of the queue.
  EXPECT_TRUE(served(more.back()->answer(request("/healthz"))));
  EXPECT_TRUE(served(waiting.back()->answer(request("/healthz"))));
}

// --- The client address ----------------------------------------------------------------------

struct AddressCase {
  std::string name;
  std::vector<std::string> flags;
  // X-Forwarded-For lines in the order sent.
  std::vector<std::string> forwarded;
  // The address the access log has to name for the request.
  std::string client;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

// The client the access log names for the request `id`, once its line is written.
std::string logged_client(const ServiceProcess& service, const std::string& id) {
  // Polls for up to about ten seconds, as the line may be written after the client has its answer.
  // The whole output is read afresh each time.
  for (int i = 0; i < 400; ++i) {
    std::istringstream lines(service.output());
    for (std::string line; std::getline(lines, line);) {
      // With exceptions turned off, text that is not JSON, such as a half-written last line, gives
      // a discarded value, which is_object() rejects.
      const json entry = json::parse(line, nullptr, false);
      if (entry.is_object() && entry.value("request_id", "") == id)
        return entry.value("client", "");
    }
    std::this_thread::sleep_for(25ms);
  }
  // No case expects this text, so a failure shows that the line was missing and not that the
  // address was wrong.
  return "(not logged)";
}

class ClientAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ClientAddress, IsTheRightmostAddressThatIsNotATrustedProxy) {
  const AddressCase& c = GetParam();
  TempDir dir;
  ServiceProcess service(dir.path(), c.flags);
  // A fixed id is enough, because each case starts a service of its own and sends it one request.
  std::string headers = "X-Request-Id: client-address-case\r\n";
  for (const std::string& line : c.forwarded) headers += "X-Forwarded-For: " + line + "\r\n";
  EXPECT_TRUE(served(Connection(service.port(), "127.0.0.1").answer(request("/healthz", headers))));
  EXPECT_EQ(logged_client(service, "client-address-case"), c.client);
}

INSTANTIATE_TEST_SUITE_P(
    Forwarded, ClientAddress,
    ::testing::Values(
        // The proxy appends a line of its own after the one the client forged.
        AddressCase{"ProxysOwnLineComesLast",
                    {"--trusted-proxies", "127.0.0.1"},
                    {"198.51.100.1", "203.0.113.7"},
                    "203.0.113.7"},
        AddressCase{"ChainAcrossLines",
                    {"--trusted-proxies", "127.0.0.1,10.0.0.2"},
                    {"198.51.100.1, 203.0.113.7", "10.0.0.2"},
                    "203.0.113.7"},
        AddressCase{"EmptyElementsAreIgnored",
                    {"--trusted-proxies", "127.0.0.1"},
                    {"198.51.100.1,  ,", ""},
                    "198.51.100.1"},
        AddressCase{"NotAnAddressStopsAtTheProxy",
                    {"--trusted-proxies", "127.0.0.1"},
                    {"198.51.100.1, not-an-address"},
                    "127.0.0.1"},
        AddressCase{"FromAnyOtherPeerTheHeaderIsIgnored", {}, {"203.0.113.7"}, "127.0.0.1"},
        AddressCase{"MappedPeerIsTheTrustedProxy",
                    {"--listen", "[::]:0", "--trusted-proxies", "127.0.0.1"},
                    {"203.0.113.7"},
                    "203.0.113.7"},
        AddressCase{"MappedForwardedAddressIsItsIPv4",
                    {"--listen", "[::]:0", "--trusted-proxies", "::ffff:127.0.0.1"},
                    {"::ffff:203.0.113.8"},
                    "203.0.113.8"},
        AddressCase{"MappedPeerWithoutProxyIsItsIPv4", {"--listen", "[::]:0"}, {}, "127.0.0.1"}),
    [](const auto& info) { return info.param.name; });

// --- Framing ---------------------------------------------------------------------------------

struct FramingCase {
  std::string name;
  // Complete header lines, each with its line end; the test adds the empty line after them.
  std::string fields;
  std::string body;
  std::string error;
};

void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

// The fixture is a base class here, which makes its service and client usable by name in the test.
class Framing : public ::testing::TestWithParam<FramingCase>, protected ServiceFixture {};

// Each row ends in 400, so the error code carries the result: invalid_request means that the
// framing was refused, missing_param that the body {} was read and got as far as the login's own
// check.
TEST_P(Framing, ADoubtfulBodyLengthIsRefused) {
  const FramingCase& c = GetParam();
  const Connection connection(service.port(), "127.0.0.1");
  const std::string answer = connection.answer(
      "POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
      c.fields + "\r\n" + c.body);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request")) << answer;
  EXPECT_NE(answer.find(R"({"error":")" + c.error + R"("})"), std::string::npos) << answer;
  // Asked apart from the refused connection, to show that the service goes on serving.
  EXPECT_EQ(client.get("/healthz").status, 200u);
}

// The chunked body is one chunk of 2 bytes, {}, and the closing chunk of 0. With a length of 2
// beside it there are two readings: {} by chunks, or just the "2" and the carriage return by
// length. Both orders of the two headers are tried, so neither may win by its position.
INSTANTIATE_TEST_SUITE_P(
    TransferEncoding, Framing,
    ::testing::Values(
        FramingCase{"OtherCodingBesideLength",
                    "Transfer-Encoding: xchunked\r\nContent-Length: 2\r\n", "{}",
                    "invalid_request"},
        FramingCase{"LengthBeforeChunked", "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n",
                    "2\r\n{}\r\n0\r\n\r\n", "invalid_request"},
        FramingCase{"ChunkedBeforeLength", "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n",
                    "2\r\n{}\r\n0\r\n\r\n", "invalid_request"},
        FramingCase{"UnknownCodingAlone", "Transfer-Encoding: gzip\r\n", "{}", "invalid_request"},
        FramingCase{"CodingsAcrossLines",
                    "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
                    "2\r\n{}\r\n0\r\n\r\n", "invalid_request"},
        // Read as it should be: the body {} has no address.
        FramingCase{"ChunkedAlone", "Transfer-Encoding: chunked\r\n", "2\r\n{}\r\n0\r\n\r\n",
                    "missing_param"},
        FramingCase{"LengthAlone", "Content-Length: 2\r\n", "{}", "missing_param"}),
    [](const auto& info) { return info.param.name; });

struct MalformedCase {
  std::string name;
  std::string bytes;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class Malformed : public ::testing::TestWithParam<MalformedCase> {
 protected:
  // Declared before the service, which needs its path to start. Members are destroyed in reverse
  // order, so the service goes before its directory does.
  TempDir dir;
  // Port 0 lets the system pick a free port, which metrics_port() then gives.
  ServiceProcess service{dir.path(), {"--metrics-listen", "127.0.0.1:0"}};
};

// How many malformed requests the metrics count (all answered 400), once there are any.
std::string counted_malformed(const ServiceProcess& service) {
  // Other labels may stand before route, but route and status have to follow each other directly.
  // The group captures the sample's value as text.
  const std::regex sample(
      R"re(zemko_http_requests_total\{[^}]*route="\(malformed\)",status="4xx"\} (\S+))re");
  std::smatch match;
  // Polls for up to about five seconds, since the counter may appear after the answer has been
  // sent.
  for (int poll = 0; poll < 250; ++poll) {
    const std::string text = HttpClient(service.metrics_port()).get("/metrics").body;
    // match points into text, so the group is copied into the returned string while text still
    // exists.
    if (std::regex_search(text, match, sample)) return match[1];
    std::this_thread::sleep_for(20ms);
  }
  return "";
}

// Follows one request through three places, the answer, the access log and the metrics. No route
// was matched, so the log and the metrics use the name "(malformed)" instead.
TEST_P(Malformed, IsAnswered400LoggedAndCounted) {
  const Connection connection(service.port(), "127.0.0.1");
  const std::string answer = connection.answer(GetParam().bytes);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request")) << answer;
  EXPECT_NE(answer.find(R"({"error":"invalid_request"})"), std::string::npos) << answer;
  std::smatch id;
  // Even a request that could not be parsed gets an id, and that id is what leads to its log line.
  ASSERT_TRUE(std::regex_search(answer, id, std::regex("X-Request-Id: (\\S+)\r\n"))) << answer;
  const json line = access_line(service, id[1]);
  ASSERT_FALSE(line.is_null()) << service.output();
  EXPECT_EQ(line["route"], "(malformed)");
  EXPECT_EQ(line["status"], 400);
  // Exactly one, because the service is new for each case and has had no other malformed request.
  EXPECT_EQ(counted_malformed(service), "1");
  EXPECT_EQ(HttpClient(service.port()).get("/healthz").status, 200u);
}

// ChunkSizeNotHex has a valid head and goes wrong only in the body, where zz stands for the
// chunk's size; it must still end like the cases that fail in the request line or in a header.
INSTANTIATE_TEST_SUITE_P(
    NotHttp, Malformed,
    ::testing::Values(
        MalformedCase{"MethodWithAnAt", "G@T / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
        MalformedCase{"NoVersion", "GET /\r\nHost: 127.0.0.1\r\n\r\n"},
        MalformedCase{"OtherProtocol", "GET / HTTPS/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
        MalformedCase{"FieldWithoutColon",
                      "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nno colon here\r\n\r\n"},
        MalformedCase{"ControlCharacterInAValue",
                      "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Note: a\x01b\r\n\r\n"},
        MalformedCase{"ChunkSizeNotHex",
                      "POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: "
                      "chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zemko::test
