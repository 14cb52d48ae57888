/*
 * Feeds refusal_reason a table of request identities, each a target with its Host and Origin
 * values, and compares the result with an exact refusal text or with no refusal. The parameterised
 * fixture turns each row into a test of its own, named after the row. Many refused rows differ
 * from a served one in a single detail, so a failing name points at the rule that moved.
 */
#include "cdp_server/origin_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace zemko::cdp {
namespace {

// The rows spell 9222 out in their Host and Origin texts, so a new value here needs new rows too.
constexpr int kPort = 9222;

struct PolicyCase {
  // Becomes part of the test's name, so it must be unique in the table and use only letters,
  // digits and underscores.
  std::string name;
  std::string_view target;
  // One entry for each header sent: an empty list means no Host header, which is served, while a
  // list with one empty text is a header without a value, which is refused.
  std::vector<std::string_view> hosts;
  std::vector<std::string_view> origins;
  std::optional<std::string_view> refusal;  // none: served
};

class OriginPolicyTable : public testing::TestWithParam<PolicyCase> {};

TEST_P(OriginPolicyTable, ServesOnlyTheDebugPortsOwnHostsAndOrigins) {
  const PolicyCase& c = GetParam();
  const RequestIdentity request{c.target, c.hosts, c.origins};

  // Comparing the optionals also checks the reason: a request refused under the wrong rule fails
  // just as one that is served by mistake.
  EXPECT_EQ(refusal_reason(request, kPort), c.refusal);
}

constexpr std::string_view kBadHost = "host not allowed";
constexpr std::string_view kBadOrigin = "origin not allowed";
constexpr std::string_view kPage = "/devtools/page/0A1B";

// RebindingWithOwnOrigin pairs an allowed Origin with a foreign Host and still expects kBadHost,
// so one good header does not make up for the other. The IPv6 loopback shows that the two lists
// differ: with port 9222 it is accepted as Host but refused as Origin.
INSTANTIATE_TEST_SUITE_P(
    Cases, OriginPolicyTable,
    testing::Values(
        // Clients that send no Origin: command-line tools and the DevTools libraries.
        PolicyCase{"ToolWithoutOriginOnIpv4", kPage, {"127.0.0.1:9222"}, {}, {}},
        PolicyCase{"ToolWithoutOriginOnLocalhost", "/json/list", {"localhost:9222"}, {}, {}},
        PolicyCase{"ToolWithoutOriginOnIpv6", "/json/version", {"[::1]:9222"}, {}, {}},
        PolicyCase{"HostNameInAnyCase", kPage, {"LocalHost:9222"}, {}, {}},
        PolicyCase{"OldClientWithoutHost", "/json/version", {}, {}, {}},
        // The port's own pages, such as the DevTools front end it serves.
        PolicyCase{"OwnOriginOnIpv4", kPage, {"127.0.0.1:9222"}, {"http://127.0.0.1:9222"}, {}},
        PolicyCase{
            "OwnOriginOnLocalhost", kPage, {"localhost:9222"}, {"http://localhost:9222"}, {}},
        // Any other page, wherever it comes from.
        PolicyCase{"ForeignSite", kPage, {"127.0.0.1:9222"}, {"http://evil.example"}, kBadOrigin},
        PolicyCase{"OpaqueOrigin", kPage, {"127.0.0.1:9222"}, {"null"}, kBadOrigin},
        PolicyCase{"AppOrigin", kPage, {"127.0.0.1:9222"}, {"zemko://localhost"}, kBadOrigin},
        PolicyCase{"EmptyOrigin", kPage, {"127.0.0.1:9222"}, {""}, kBadOrigin},
        PolicyCase{"LoopbackOnAnotherPort",
                   kPage,
                   {"127.0.0.1:9222"},
                   {"http://127.0.0.1:8080"},
                   kBadOrigin},
        PolicyCase{
            "OwnHostOverHttps", kPage, {"127.0.0.1:9222"}, {"https://127.0.0.1:9222"}, kBadOrigin},
        PolicyCase{
            "OwnOriginWithPath", kPage, {"127.0.0.1:9222"}, {"http://127.0.0.1:9222/"}, kBadOrigin},
        PolicyCase{
            "Ipv6OriginIsNotOneOfTheTwo", kPage, {"[::1]:9222"}, {"http://[::1]:9222"}, kBadOrigin},
        PolicyCase{"OwnAndForeignOrigin",
                   kPage,
                   {"127.0.0.1:9222"},
                   {"http://127.0.0.1:9222", "http://evil.example"},
                   "more than one Origin header"},
        // A page whose host name was made to resolve to 127.0.0.1 sends its own name.
        PolicyCase{"ReboundHostName", "/json/list", {"evil.example:9222"}, {}, kBadHost},
        PolicyCase{"RebindingWithOwnOrigin",
                   kPage,
                   {"evil.example:9222"},
                   {"http://127.0.0.1:9222"},
                   kBadHost},
        PolicyCase{"LocalhostSubdomain", "/json/list", {"a.localhost:9222"}, {}, kBadHost},
        PolicyCase{
            "LoopbackPrefixedName", "/json/list", {"127.0.0.1.evil.example:9222"}, {}, kBadHost},
        PolicyCase{"HostWithoutPort", "/json/list", {"localhost"}, {}, kBadHost},
        PolicyCase{"HostOnAnotherPort", "/json/list", {"127.0.0.1:9333"}, {}, kBadHost},
        PolicyCase{"EmptyHost", "/json/list", {""}, {}, kBadHost},
        PolicyCase{"TwoHosts",
                   "/json/list",
                   {"127.0.0.1:9222", "evil.example:9222"},
                   {},
                   "more than one Host header"},
        PolicyCase{"AbsoluteTarget",
                   "http://evil.example/json/list",
                   {"127.0.0.1:9222"},
                   {},
                   "request target not allowed"}),
    [](const testing::TestParamInfo<PolicyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zemko::cdp
