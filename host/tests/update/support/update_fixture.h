#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/https_server.h"
#include "support/signing.h"
#include "support/test_pki.h"
#include "update/updater.h"

namespace zemko::update::testing {

inline constexpr const char* kManifestPath = "/latest/zemko-update.json";
inline constexpr const char* kPackagePath = "/files/zemko-client_0.0.4_amd64.deb";

// What the facility did through its hooks: log lines and installer runs.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<InstallerCommand> runs;
  std::vector<std::string> installed_bytes;
};

// One test authority and one signing key per suite; a primary and a fallback update server per
// test.
class UpdateServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  UpdateServerTest();

  // A manifest offering `version` of the package served by the primary, signed for
  // `signed_version`.
  std::string manifest_json(const std::string& version,
                            const std::string& platform_key = "linux-x86_64-deb") const;
  void publish_package(const std::string& package, const std::string& signed_version,
                       const std::vector<std::size_t>& chunk_sizes = {},
                       bool content_length = true);

  UpdateSettings settings(const std::string& primary_url, const std::string& fallback_url) const;
  UpdateSettings settings() const;
  UpdaterHooks hooks(const std::string& ca_file = "") const;
  std::vector<std::string> lines() const;

  static std::unique_ptr<TestPki> pki_;
  static std::unique_ptr<TestPki> stranger_pki_;
  static std::unique_ptr<SigningKey> key_;
  std::unique_ptr<HttpsServer> primary_;
  std::unique_ptr<HttpsServer> fallback_;
  std::string signature_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

CannedResponse json_response(const std::string& body, int status = 200);

}  // namespace zemko::update::testing
