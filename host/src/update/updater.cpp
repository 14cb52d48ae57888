/*
 * Finds, downloads and installs a newer release of the running program. `create` checks the
 * settings once; after that the object is only read. `check` asks the endpoints in order and turns
 * a newer manifest into an Offer, `download` fetches that offer and returns a VerifiedUpdate only
 * after its signature held, and `install` hands the unpacked installer on to be run. Failures
 * travel back as Result or Status values with a message for the caller.
 */
#include "update/updater.h"

#include <cctype>
#include <mutex>
#include <nlohmann/json.hpp>

#include "update/http_fetch.h"
#include "update/target_selection.h"
#include "update/update_signature.h"
#include "update/url_variables.h"

namespace zemko::update {
namespace {

bool has_scheme(const std::string& url, std::string_view scheme) {
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    // The cast is needed because std::tolower is undefined for negative values, which a plain char
    // can hold for non-ASCII bytes.
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  }
  return true;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

Result<nlohmann::json> parse_json(const std::string& body) {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::parse_error& error) {
    return Failure{std::string("error decoding response body: ") + error.what()};
  }
}

// The version is written out from its parsed form, so it may differ from the manifest's spelling.
// `download` later compares this text with the signed version.
Offer make_offer(const Manifest& manifest, const Target& target) {
  return Offer{to_string(manifest.version), manifest.notes, manifest.pub_date, target.entry.url,
               target.entry.signature,      target.key};
}

}  // namespace

// Every check runs before the Updater is filled, so a caller gets either a complete object or a
// message. An empty endpoint list passes here and shows up later as the general failure of
// `fetch_manifest`.
Result<Updater> Updater::create(const UpdateSettings& settings, const std::string& current_version,
                                std::vector<std::string> host_args, UpdaterHooks hooks) {
  for (const auto& endpoint : settings.endpoints) {
    if (!has_scheme(endpoint, "https://")) {
      return Failure{"The configured updater endpoint must use a secure protocol like `https`."};
    }
  }
  auto current = parse_semver(current_version);
  if (!current)
    return Failure{"the running version " + current_version + " is not a semantic version"};
  auto mode = parse_install_mode(settings.install_mode);
  if (!mode.ok()) return Failure{mode.error()};
  Updater updater;
  updater.settings_ = settings;
  updater.current_text_ = current_version;
  updater.current_ = *current;
  updater.install_options_ = InstallOptions{mode.value(), settings.relaunch, std::move(host_args),
                                            settings.installer_args};
  updater.hooks_ = std::move(hooks);
  return updater;
}

std::string Updater::user_agent() const { return "zemko-updater/" + current_text_; }

Result<std::optional<Manifest>> Updater::fetch_manifest() const {
  // Holds the latest transport or manifest error for the final message. A bad status is only
  // logged and leaves it as it was, so an endpoint that failed earlier can still supply the
  // reported text.
  std::optional<std::string> remembered;
  for (const auto& endpoint : settings_.endpoints) {
    const HttpRequest request{expand_url_variables(endpoint, current_text_, hooks_.platform),
                              "application/json", user_agent(), hooks_.ca_bundle_file, true};
    auto response = http_get(request);
    if (!response.ok()) {
      remembered = response.error();
      continue;
    }
    // Must be tested before the success range: 204 lies within 200 to 299, and its empty body
    // would then fail as JSON.
    if (response.value().status == 204) return std::optional<Manifest>{};
    if (!is_success(response.value().status)) {
      hooks_.log("[updater] update endpoint did not respond with a successful status code");
      continue;
    }
    // A broken body or one that is not JSON ends the whole search without asking the remaining
    // endpoints. Only valid JSON that `read_manifest` rejects moves on to the next one.
    if (response.value().body_error) return Failure{*response.value().body_error};
    auto document = parse_json(response.value().body);
    if (!document.ok()) return Failure{document.error()};
    auto manifest = read_manifest(document.value());
    if (manifest.ok()) return std::optional<Manifest>{std::move(manifest.value())};
    hooks_.log("[updater] failed to deserialize update response: " + manifest.error());
    remembered = manifest.error();
  }
  return Failure{remembered.value_or("Could not fetch a valid release JSON from the remote")};
}

Result<std::optional<Offer>> Updater::check() const {
  auto manifest = fetch_manifest();
  if (!manifest.ok()) return Failure{manifest.error()};
  // An equal or older version counts as no update: running 1.4.0 against an offered 1.4.0 gives
  // nullopt. The target is selected only afterwards, so a manifest without an entry for this
  // platform is an error only when its version is newer.
  if (!manifest.value() ||
      compare(manifest.value()->version, current_) != std::strong_ordering::greater) {
    return std::optional<Offer>{};
  }
  auto target = select_target(*manifest.value(), target_keys(hooks_.platform));
  if (!target.ok()) return Failure{target.error()};
  return std::optional<Offer>{make_offer(*manifest.value(), target.value())};
}

Result<VerifiedUpdate> Updater::download(const Offer& offer, const ProgressCallback& on_chunk,
                                         const std::function<void()>& on_complete) const {
  if (!has_scheme(offer.download_url, "https://")) {
    hooks_.log("[updater] the download URL " + offer.download_url +
               " is not HTTPS; only its signature protects the update");
  }
  const HttpRequest request{offer.download_url, "application/octet-stream", user_agent(),
                            hooks_.ca_bundle_file, false, true};
  auto response =
      http_get(request, [&](std::string_view chunk, std::optional<std::uint64_t> total) {
        on_chunk(chunk.size(), total);
      });
  if (!response.ok()) return Failure{response.error()};
  if (!is_success(response.value().status)) {
    return Failure{"Download request failed with status: " + status_text(response.value().status)};
  }
  if (response.value().body_error) return Failure{*response.value().body_error};
  // Runs before the signature is checked, so a caller can still receive a failure after this
  // callback.
  on_complete();
  // Verification has to precede unpacking, so that no archive from an unproven download is opened.
  // It also needs the body intact, which the next step moves away.
  auto verified = verify_update_signature(settings_.pubkey, offer.signature, response.value().body,
                                          offer.version, settings_.require_signed_version,
                                          response.value().body_blake2b512);
  if (!verified.ok()) return Failure{verified.error()};
  auto installer = installer_from_update(std::move(response.value().body), hooks_.platform.os);
  if (!installer.ok()) return Failure{installer.error()};
  return VerifiedUpdate(offer.version, std::move(installer.value()));
}

Status Updater::install(const VerifiedUpdate& update) const {
  // Static, so all Updater objects share it. The lock is tried rather than awaited, and is held
  // until the installer call below returns.
  static std::mutex one_install;
  std::unique_lock installing(one_install, std::try_to_lock);
  if (!installing.owns_lock()) return Failure{"another update is being installed"};
  return install_from_private_directory(update.installer_, install_options_, hooks_.run_installer);
}

Status Updater::download_and_install(const Offer& offer, const ProgressCallback& on_chunk,
                                     const std::function<void()>& on_complete) const {
  auto update = download(offer, on_chunk, on_complete);
  if (!update.ok()) return Failure{update.error()};
  return install(update.value());
}

}  // namespace zemko::update
