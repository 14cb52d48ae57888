// The updater facility: the page's own, explicit update path. It checks, downloads (with progress
// calls), verifies and installs through the same updater as the automatic check, on a thread of its
// own; the calls are answered when that work ends. Nothing is installed that was not verified.
#include <thread>

#include "platform/facilities.h"

namespace zemko::platform {
namespace {

// An update a check offered to a page, and what became of it.
struct UpdateOffer {
  // Copied into the download work, so the worker thread never reads this struct.
  update::Offer offer;
  // Null until a download command has succeeded; updater:install refuses the offer while it is
  // null.
  std::shared_ptr<const update::VerifiedUpdate> verified;
  // Set by claim and cleared in the `then` step of run_later. Both run on the GUI thread, so the
  // flag needs no lock.
  bool busy = false;
};

using Work = std::function<BridgeOutcome()>;

// Runs `work` on its own thread and settles the pending call with its outcome on the GUI thread.
BridgeOutcome run_later(Platform& platform, std::uint64_t page, Work work,
                        std::function<void(Platform&, BridgeOutcome&)> then = {}) {
  // The token is taken before the thread starts, because the counter behind it is a plain integer
  // that belongs to the GUI thread.
  const std::uint64_t token = platform.defer();
  // The thread is detached and may outlive the platform, hence the weak reference: if the platform
  // is gone when `work` ends, the outcome is dropped. `work` has to report failure through its
  // outcome, since an exception leaving a thread function ends the process.
  std::thread([weak = platform.weak_from_this(), page, token, work = std::move(work),
               then = std::move(then)] {
    BridgeOutcome outcome = work();
    if (auto alive = weak.lock()) {
      alive->post([page, token, outcome = std::move(outcome), then](Platform& platform) mutable {
        // `then` runs before the call is settled, so it can still change the outcome;
        // updater:check uses this to put the offer's JSON into it.
        if (then) then(platform, outcome);
        platform.settle(page, token, outcome);
      });
    }
  }).detach();
  return BridgeOutcome::later(token);
}

// Each command makes its own updater on the GUI thread and hands it to the worker by value, so the
// worker does not need to touch the platform's settings.
update::Result<update::Updater> make_updater(const Platform& platform) {
  const PlatformSettings& settings = platform.settings();
  return update::Updater::create(settings.context->update, settings.context->identity.version, {},
                                 settings.update_hooks);
}

Json offer_json(std::uint64_t rid, const update::Offer& offer, const std::string& current) {
  return Json{{"rid", rid},
              {"version", offer.version},
              {"current_version", current},
              {"date", offer.pub_date ? Json(*offer.pub_date) : Json(nullptr)},
              {"notes", offer.notes}};
}

// The offer `rid` names; without `rid`, when `latest` is allowed, the page's latest offer.
std::shared_ptr<UpdateOffer> offer_for(Platform& platform, const Request& request,
                                       bool latest_allowed) {
  // Only updater:download_and_install allows the latest offer, so updater:download and
  // updater:install go this way even without a `rid`, and the lookup then deals with the missing
  // argument.
  if (request.args.has("rid") || !latest_allowed) {
    return platform.handles().get<UpdateOffer>(request.args, "rid", request.caller.page,
                                               "an update offer");
  }
  std::shared_ptr<UpdateOffer> latest;
  // Each match replaces the one before, so the last of the page's offers to be visited wins. That
  // is the latest one as long as `each` visits handles in the order they were added.
  platform.handles().each<UpdateOffer>([&](std::uint64_t rid, std::uint64_t page, UpdateOffer&) {
    if (page != request.caller.page) return;
    // `each` passes a plain reference, but the caller needs shared ownership. So the handle is
    // looked up again through made-up arguments such as {"rid": 12}, under the same command name.
    latest = platform.handles().get<UpdateOffer>(
        Arguments(request.args.command(), Json{{"rid", rid}}), "rid", page, "an update offer");
  });
  if (!latest) request.args.fail("no update was offered to this page: call updater:check first");
  return latest;
}

// Progress reaches the page function `on_progress` as {chunk, total}, on the GUI thread.
update::ProgressCallback progress_to(Platform& platform, std::uint64_t page,
                                     std::optional<std::uint64_t> callback) {
  // The returned function runs on the download's worker thread, so it only builds the payload
  // there and posts the page call. Without a callback id, or once the platform is gone, progress
  // is dropped and the download goes on.
  return [weak = platform.weak_from_this(), page, callback](std::size_t chunk,
                                                            std::optional<std::uint64_t> total) {
    auto alive = weak.lock();
    if (!callback || !alive) return;
    const Json payload{{"chunk", chunk}, {"total", total ? Json(*total) : Json(nullptr)}};
    alive->post([page, callback, payload](Platform& platform) {
      platform.call_back(page, *callback, payload);
    });
  };
}

// Refuses a second download or install of the same offer while one is running. Whoever claims must
// clear `busy` in the `then` step, on failure too, or the offer could not be used again.
void claim(const Request& request, UpdateOffer& offer) {
  if (offer.busy) request.args.fail("this update is already being downloaded or installed");
  offer.busy = true;
}

// Downloads and verifies on the worker; the verified update is kept with the offer.
Work download_work(const std::string& command, update::Updater updater, update::Offer offer,
                   update::ProgressCallback progress,
                   std::shared_ptr<std::shared_ptr<const update::VerifiedUpdate>> result) {
  // The result travels through a shared slot because the work itself can return only a
  // BridgeOutcome. The worker fills the slot, and the `then` step reads it on the GUI thread
  // afterwards; on failure it stays null.
  return [command, updater = std::move(updater), offer = std::move(offer),
          progress = std::move(progress), result] {
    auto verified = updater.download(offer, progress, [] {});
    if (!verified.ok()) return BridgeOutcome::failure(command + ": " + verified.error());
    *result = std::make_shared<const update::VerifiedUpdate>(std::move(verified.value()));
    return BridgeOutcome::success(nullptr);
  };
}

BridgeOutcome install_outcome(const update::Status& status, const std::string& command) {
  return status.ok() ? BridgeOutcome::success(nullptr)
                     : BridgeOutcome::failure(command + ": " + status.error());
}

}  // namespace

void add_updater_commands(CommandTable& table, Platform& platform) {
  table.add("updater:check", [&platform](const Request& request) {
    // Failing to make the updater fails the call at once, before a token is taken or a thread
    // started.
    auto updater = make_updater(platform);
    if (!updater.ok()) request.args.fail(updater.error());
    // Shared between the worker, which writes it, and the `then` step, which reads it later. It
    // stays empty when the check finds no update, and the page then gets null.
    auto offered = std::make_shared<std::optional<update::Offer>>();
    const std::uint64_t page = request.caller.page;
    return run_later(
        platform, page,
        [updater = std::move(updater.value()), offered] {
          auto checked = updater.check();
          if (!checked.ok()) return BridgeOutcome::failure("updater:check: " + checked.error());
          *offered = checked.value();
          return BridgeOutcome::success(nullptr);
        },
        [offered, page](Platform& platform, BridgeOutcome& outcome) {
          // The page may have closed during the check; adding a handle for it then would leave an
          // offer that no page holds.
          if (!outcome.ok || !*offered || !platform.page_exists(page)) return;
          const std::uint64_t rid = platform.handles().add(
              page, std::make_shared<UpdateOffer>(UpdateOffer{**offered, nullptr, false}));
          outcome.value = offer_json(rid, **offered, platform.settings().context->identity.version);
        });
  });

  // Serves both download commands. `then_install` also decides whether `rid` may be left out.
  const auto download = [&platform](const Request& request, bool then_install) {
    auto offer = offer_for(platform, request, then_install);
    const auto on_progress = request.args.optional_id("on_progress");
    auto updater = make_updater(platform);
    if (!updater.ok()) request.args.fail(updater.error());
    // Claimed after the other checks, so a call they refuse does not leave the offer marked busy.
    claim(request, *offer);
    auto verified = std::make_shared<std::shared_ptr<const update::VerifiedUpdate>>();
    Work work = download_work(request.args.command(), updater.value(), offer->offer,
                              progress_to(platform, request.caller.page, on_progress), verified);
    if (then_install) {
      // The new work holds a copy of the download work and runs both steps on one thread.
      // Installing starts only after a successful download, which is what makes the double
      // dereference of `verified` valid.
      work = [work, updater = updater.value(), verified, command = request.args.command()] {
        BridgeOutcome downloaded = work();
        if (!downloaded.ok) return downloaded;
        return install_outcome(updater.install(**verified), command);
      };
    }
    // Capturing `offer` keeps it alive until the work ends, even if the page releases the handle
    // in between.
    return run_later(platform, request.caller.page, std::move(work),
                     [offer, verified, then_install](Platform& platform, BridgeOutcome& outcome) {
                       offer->busy = false;
                       // Kept only when the whole outcome is good. If the download succeeds but
                       // the install after it fails, the offer does not gain the verified update,
                       // and updater:install cannot use that download.
                       if (outcome.ok) offer->verified = *verified;
                       if (outcome.ok && then_install) platform.settings().request_restart();
                     });
  };
  table.add("updater:download",
            [download](const Request& request) { return download(request, false); });
  table.add("updater:download_and_install",
            [download](const Request& request) { return download(request, true); });

  table.add("updater:install", [&platform](const Request& request) {
    auto offer = offer_for(platform, request, false);
    if (!offer->verified) request.args.fail("the update was not downloaded and verified yet");
    auto updater = make_updater(platform);
    if (!updater.ok()) request.args.fail(updater.error());
    claim(request, *offer);
    return run_later(
        platform, request.caller.page,
        [updater = std::move(updater.value()), verified = offer->verified] {
          return install_outcome(updater.install(*verified), "updater:install");
        },
        [offer](Platform& platform, BridgeOutcome& outcome) {
          // Cleared on failure as well, so the page can try the install again with the update
          // already verified.
          offer->busy = false;
          if (outcome.ok) platform.settings().request_restart();
        });
  });
}

}  // namespace zemko::platform
