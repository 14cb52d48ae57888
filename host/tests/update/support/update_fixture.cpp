/*
 * Sets up a complete update source: two HTTPS servers, a signing key, and the settings and hooks
 * that point an updater at them. publish_package has to come before manifest_json, since the
 * manifest embeds the signature made there. Log lines and installer runs go into a recorder that
 * the test can read afterwards.
 */
#include "support/update_fixture.h"

#include <nlohmann/json.hpp>

namespace zemko::update::testing {

std::unique_ptr<TestPki> UpdateServerTest::pki_;
std::unique_ptr<TestPki> UpdateServerTest::stranger_pki_;
std::unique_ptr<SigningKey> UpdateServerTest::key_;

// GoogleTest calls this once, before the first fixture is constructed; the constructor relies on
// that when it dereferences pki_.
void UpdateServerTest::SetUpTestSuite() {
  pki_ = std::make_unique<TestPki>();
  // Has the same subject name as pki_ but its own key, and issued neither server's certificate.
  stranger_pki_ = std::make_unique<TestPki>();
  key_ = std::make_unique<SigningKey>();
}

void UpdateServerTest::TearDownTestSuite() {
  pki_.reset();
  stranger_pki_.reset();
  key_.reset();
}

UpdateServerTest::UpdateServerTest()
    : primary_(std::make_unique<HttpsServer>(*pki_)),
      fallback_(std::make_unique<HttpsServer>(*pki_)) {}

std::string UpdateServerTest::manifest_json(const std::string& version,
                                            const std::string& platform_key) const {
  // nlohmann::json turns a list of pairs that start with a string into an object, so the extra
  // braces make platforms an object with one key.
  nlohmann::json manifest{
      {"version", version},
      {"notes", "Fixes"},
      {"pub_date", "2024-05-01T10:00:00Z"},
      {"platforms",
       {{platform_key, {{"url", primary_->url(kPackagePath)}, {"signature", signature_}}}}}};
  return manifest.dump();
}

void UpdateServerTest::publish_package(const std::string& package,
                                       const std::string& signed_version,
                                       const std::vector<std::size_t>& chunk_sizes,
                                       bool content_length) {
  signature_ = key_->sign(package, trusted_comment_for(signed_version));
  CannedResponse response{200, {}, content_length};
  std::size_t at = 0;
  // A 10-byte package with sizes 3 and 4 is sent as 3, 4 and the remaining 3 bytes. The sizes must
  // not add up to more than the package, because substr throws once at is past the end.
  for (auto size : chunk_sizes) {
    response.chunks.push_back(package.substr(at, size));
    at += size;
  }
  if (at < package.size()) response.chunks.push_back(package.substr(at));
  primary_->serve(kPackagePath, response);
}

UpdateSettings UpdateServerTest::settings(const std::string& primary_url,
                                          const std::string& fallback_url) const {
  UpdateSettings settings;
  settings.endpoints = {primary_url, fallback_url};
  settings.pubkey = key_->pubkey_setting();
  return settings;
}

UpdateSettings UpdateServerTest::settings() const {
  return settings(primary_->url(kManifestPath), fallback_->url(kManifestPath));
}

UpdaterHooks UpdateServerTest::hooks(const std::string& ca_file) const {
  UpdaterHooks hooks;
  hooks.ca_bundle_file = ca_file.empty() ? pki_->ca_file().string() : ca_file;
  hooks.platform = Platform{"linux", "x86_64", "deb"};
  // The lambdas hold a copy of recorder_ instead of this, and lock its mutex because they may run
  // on another thread than the test.
  hooks.log = [recorder = recorder_](const std::string& line) {
    std::lock_guard lock(recorder->mutex);
    recorder->lines.push_back(line);
  };
  hooks.run_installer = [recorder = recorder_](const InstallerCommand& command) {
    std::lock_guard lock(recorder->mutex);
    recorder->runs.push_back(command);
    // Read during the run, because the package's directory is removed once the runner returns.
    recorder->installed_bytes.push_back(read_file(command.args.back()));
    return success();
  };
  return hooks;
}

std::vector<std::string> UpdateServerTest::lines() const {
  std::lock_guard lock(recorder_->mutex);
  return recorder_->lines;
}

CannedResponse json_response(const std::string& body, int status) {
  return CannedResponse{status, {body}, true};
}

}  // namespace zemko::update::testing
