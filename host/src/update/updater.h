#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "update/file_form.h"
#include "update/installer.h"
#include "update/log.h"
#include "update/manifest.h"
#include "update/platform.h"
#include "update/result.h"
#include "update/semver.h"

namespace zemko::update {

// Build-time settings of the update facility.
struct UpdateSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the Minisign public-key file
  bool require_signed_version = true;
  std::string install_mode = "passive";
  bool relaunch = true;
  std::vector<std::string> installer_args;
};

// A newer version that an endpoint offers for this target.
struct Offer {
  std::string version;  // normalised, without a leading "v"
  std::string notes;
  std::optional<std::string> pub_date;
  std::string download_url;
  std::string signature;
  std::string target;
};

// The parts of the running program that the facility touches; tests replace them.
struct UpdaterHooks {
  // Empty: the system's authorities. Tests name the file of their own authority here.
  std::string ca_bundle_file;
  InstallerRunner run_installer = run_installer_process;
  LogSink log = log_to_stderr;
  Platform platform = current_platform();
};

using ProgressCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

// A downloaded update whose signature was verified: the only thing `install` accepts.
class VerifiedUpdate {
 public:
  const std::string& version() const { return version_; }

 private:
  friend class Updater;
  VerifiedUpdate(std::string version, InstallerFile installer)
      : version_(std::move(version)), installer_(std::move(installer)) {}
  std::string version_;
  InstallerFile installer_;
};

class Updater {
 public:
  static Result<Updater> create(const UpdateSettings& settings, const std::string& current_version,
                                std::vector<std::string> host_args = {}, UpdaterHooks hooks = {});

  // nullopt: no newer version is offered.
  Result<std::optional<Offer>> check() const;

  // Downloads the offer and verifies its signature; `on_complete` runs once the bytes are in.
  Result<VerifiedUpdate> download(const Offer& offer, const ProgressCallback& on_chunk,
                                  const std::function<void()>& on_complete) const;

  // Writes and starts the verified installer. One install at a time in the whole process: while
  // one runs, another fails at once.
  Status install(const VerifiedUpdate& update) const;

  // Downloads the offer, verifies its signature, and only then writes and starts its installer.
  Status download_and_install(const Offer& offer, const ProgressCallback& on_chunk,
                              const std::function<void()>& on_complete) const;

 private:
  Updater() = default;
  // nullopt: an endpoint answered 204, there is no update.
  Result<std::optional<Manifest>> fetch_manifest() const;
  std::string user_agent() const;

  UpdateSettings settings_;
  std::string current_text_;
  Semver current_;
  InstallOptions install_options_;
  UpdaterHooks hooks_;
};

}  // namespace zemko::update
