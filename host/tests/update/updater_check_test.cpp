/*
 * Checks how Updater::check, running as 0.0.3, turns the answers of a primary and a fallback
 * endpoint into an offer, no update or an error. A table walks through combinations of answers
 * with two new servers per case and looks at the result as well as at whether the fallback was
 * asked. The remaining tests use the fixture's servers for the fields of an offer, the request
 * headers, the log lines and the refusal of endpoints by authority or protocol. The calls to check
 * go through check_against, which creates a new Updater each time.
 */
#include <gtest/gtest.h>

#include <optional>
#include <variant>

#include "support/packages.h"
#include "support/update_fixture.h"
#include "update/updater.h"

namespace zemko::update {
namespace {

using testing::CannedResponse;
using testing::json_response;
using testing::kManifestPath;

// An endpoint where no server answers, as opposed to one that answers with an error status.
struct Unreachable {};
using Endpoint = std::variant<Unreachable, CannedResponse>;

enum class Outcome { offer, no_update, error };

struct CheckCase {
  const char* name;
  Endpoint primary;
  Endpoint fallback;
  Outcome outcome;
  std::string expected;  // offered version, or the start of the error text
  // Whether the fallback server must see a request. It matters only for a fallback with a canned
  // answer, since an unreachable one has no server that could record the request.
  bool fallback_asked;
};

class UpdaterCheck : public testing::UpdateServerTest {
 protected:
  // Gives the URL to configure for an endpoint. A canned answer is first put on the given server;
  // for an unreachable endpoint that server is left out, so its request list stays empty.
  std::string url_of(const Endpoint& endpoint, testing::HttpsServer& server) {
    if (std::holds_alternative<Unreachable>(endpoint))
      return testing::unreachable_url(kManifestPath);
    server.serve(kManifestPath, std::get<CannedResponse>(endpoint));
    return server.url(kManifestPath);
  }

  Result<std::optional<Offer>> check_against(const std::string& primary_url,
                                             const std::string& fallback_url,
                                             const std::string& ca_file = "") {
    auto updater =
        Updater::create(settings(primary_url, fallback_url), "0.0.3", {}, hooks(ca_file));
    // An ASSERT can be used only in a function returning void, hence the EXPECT.
    EXPECT_TRUE(updater.ok()) << updater.error();
    return updater.value().check();
  }
};

TEST_F(UpdaterCheck, FollowsTheEndpointRules) {
  // The manifests refer to this package on the fixture's primary_, which is separate from the two
  // servers started for each case below.
  publish_package(testing::debian_package_of_size(1000), "0.0.4");
  const std::string connection_error = "error sending request for url (";
  const auto manifest_with = [this](const char* version) {
    return json_response(manifest_json(version));
  };
  // A failed connection, an error status or a manifest lacking a required field sends the check on
  // to the fallback. A 204, a body that is not JSON, or a complete manifest without a matching
  // platform settles it at the primary. As for versions, 0.0.3+1 counts as newer than 0.0.3,
  // whereas 0.0.3-beta.1 counts as older.
  const CheckCase cases[] = {
      {"primary unreachable, fallback valid", Unreachable{}, json_response(manifest_json("0.0.4")),
       Outcome::offer, "0.0.4", true},
      {"primary 204", CannedResponse{204, {}, true}, json_response(manifest_json("0.0.4")),
       Outcome::no_update, "", false},
      {"500 then 404", json_response("boom", 500), json_response("gone", 404), Outcome::error,
       "Could not fetch a valid release JSON from the remote", true},
      {"200 with a body that is not JSON", json_response("<html>not json</html>"),
       json_response(manifest_json("0.0.4")), Outcome::error,
       "error decoding response body: ", false},
      {"manifest without version, fallback unreachable", json_response(R"({"notes":"x"})"),
       Unreachable{}, Outcome::error, connection_error, false},
      {"only linux-x86_64", json_response(manifest_json("0.0.4", "linux-x86_64")), Unreachable{},
       Outcome::offer, "0.0.4", false},
      {"only a foreign key", json_response(manifest_json("0.0.4", "windows-x86_64-nsis")),
       Unreachable{}, Outcome::error,
       "None of the fallback platforms `linux-x86_64-deb, linux-x86_64` were found in the response "
       "`platforms` object",
       false},
      {"build metadata is newer", manifest_with("0.0.3+1"), Unreachable{}, Outcome::offer,
       "0.0.3+1", false},
      {"pre-release of the next patch", manifest_with("0.0.4-beta.1"), Unreachable{},
       Outcome::offer, "0.0.4-beta.1", false},
      {"pre-release of the running version", manifest_with("0.0.3-beta.1"), Unreachable{},
       Outcome::no_update, "", false},
      {"leading v", manifest_with("v0.0.4"), Unreachable{}, Outcome::offer, "0.0.4", false},
      {"same version", manifest_with("0.0.3"), Unreachable{}, Outcome::no_update, "", false},
      {"older version", manifest_with("0.0.2"), Unreachable{}, Outcome::no_update, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New servers for each case keep the request lists apart; a fallback request from an earlier
    // case would otherwise be counted again.
    testing::HttpsServer primary(*pki_);
    testing::HttpsServer fallback(*pki_);
    const auto fallback_url = url_of(c.fallback, fallback);
    const auto result = check_against(url_of(c.primary, primary), fallback_url);
    EXPECT_EQ(!fallback.requests().empty(),
              c.fallback_asked && !std::holds_alternative<Unreachable>(c.fallback));
    if (c.outcome == Outcome::error) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().substr(0, c.expected.size()), c.expected) << result.error();
      // The primary answered with an incomplete manifest here, but the error must name the
      // fallback: the later connection failure replaces the earlier manifest error.
      if (c.expected == connection_error) {
        EXPECT_NE(result.error().find(fallback_url), std::string::npos);
      }
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error();
    // No update is a success holding an empty optional, distinct from an error.
    ASSERT_EQ(result.value().has_value(), c.outcome == Outcome::offer);
    if (c.outcome == Outcome::offer) {
      EXPECT_EQ(result.value()->version, c.expected);
    }
  }
}

TEST_F(UpdaterCheck, OfferCarriesTheManifestsEntry) {
  publish_package(testing::debian_package_of_size(1000), "0.0.4");
  primary_->serve(kManifestPath, json_response(manifest_json("0.0.4")));
  auto result = check_against(primary_->url(kManifestPath), fallback_->url(kManifestPath));
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(result.value());
  const Offer& offer = *result.value();
  EXPECT_EQ(offer.notes, "Fixes");
  EXPECT_EQ(offer.pub_date, "2024-05-01T10:00:00Z");
  EXPECT_EQ(offer.download_url, primary_->url(testing::kPackagePath));
  EXPECT_EQ(offer.signature, signature_);
  // The target is the key under which the manifest listed the package, installer kind included,
  // not the shorter linux-x86_64.
  EXPECT_EQ(offer.target, "linux-x86_64-deb");
}

TEST_F(UpdaterCheck, SendsTheRequestHeaders) {
  // A 204 ends the check successfully at the primary, so exactly one request is expected there.
  primary_->serve(kManifestPath, CannedResponse{204, {}, true});
  ASSERT_TRUE(check_against(primary_->url(kManifestPath), fallback_->url(kManifestPath)).ok());
  const auto requests = primary_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, kManifestPath);
  EXPECT_EQ(requests[0].headers.at("accept"), "application/json");
  // Carries the running version handed to create.
  EXPECT_EQ(requests[0].headers.at("user-agent"), "zemko-updater/0.0.3");
}

// A bad status is logged but leaves no specific error behind, which is why the 500 and 404 case
// above ends in a general text. A manifest error is logged and also remembered, so the fallback's
// missing url becomes the result.
TEST_F(UpdaterCheck, LogsSkippedEndpointsAndRememberedManifestErrors) {
  primary_->serve(kManifestPath, json_response("{}", 503));
  fallback_->serve(kManifestPath, json_response(R"({"version":"0.0.4"})"));
  auto result = check_against(primary_->url(kManifestPath), fallback_->url(kManifestPath));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "the `url` field was not set on the updater response");
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "[updater] update endpoint did not respond with a successful status code",
                         "[updater] failed to deserialize update response: the `url` field was not "
                         "set on the updater "
                         "response"}));
}

TEST_F(UpdaterCheck, TrustsOnlyTheGivenAuthority) {
  primary_->serve(kManifestPath, json_response(manifest_json("0.0.4")));
  const auto primary_url = primary_->url(kManifestPath);
  // The same server is both primary and fallback, so a request from either attempt would show in
  // its list, and the URL in the error is known whichever attempt it comes from.
  auto result = check_against(primary_url, primary_url, stranger_pki_->ca_file().string());
  ASSERT_FALSE(result.ok());
  // The TLS handshake fails before an HTTP request is sent, so the server has nothing to record.
  EXPECT_TRUE(primary_->requests().empty());
  EXPECT_EQ(result.error().find("error sending request for url (" + primary_url + "): "), 0u)
      << result.error();
  EXPECT_NE(result.error().find("certificate"), std::string::npos) << result.error();
}

TEST_F(UpdaterCheck, RefusesEndpointsThatAreNotHttps) {
  // One plain http endpoint is enough for create to refuse the settings, even next to an https
  // fallback.
  auto updater = Updater::create(
      settings("http://127.0.0.1:1/latest/zemko-update.json", fallback_->url(kManifestPath)),
      "0.0.3", {}, hooks());
  ASSERT_FALSE(updater.ok());
  EXPECT_EQ(updater.error(),
            "The configured updater endpoint must use a secure protocol like `https`.");
}

}  // namespace
}  // namespace zemko::update
