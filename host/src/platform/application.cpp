// The application facility: identity, bundle type and application event listeners.
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QTextStream>

#include "platform/facilities.h"
#include "platform/listeners.h"

namespace zemko::platform {
namespace {

// The one event name app:listen and app:unlisten accept, and the name sent with each state
// message.
constexpr char kStateChanged[] = "state_changed";

// "deb" when this executable is a file that the Debian package installed, else null.
Json bundle_type(const std::string& package) {
  // dpkg keeps one installed path per line in this list. A missing or unreadable list gives null
  // rather than an error.
  QFile list(QString::fromStdString("/var/lib/dpkg/info/" + package + ".list"));
  if (!list.open(QIODevice::ReadOnly)) return nullptr;
  const QString executable = QCoreApplication::applicationFilePath();
  QTextStream lines(&list);
  while (!lines.atEnd()) {
    // The whole line must match, so a listed /usr/bin/app-helper does not count for /usr/bin/app.
    if (lines.readLine() == executable) return "deb";
  }
  // The package can be installed while this executable is a different copy, such as one run from a
  // build directory; that also gives null.
  return nullptr;
}

const char* state_name(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationActive:
      return "active";
    case Qt::ApplicationInactive:
      return "inactive";
    case Qt::ApplicationHidden:
      return "hidden";
    case Qt::ApplicationSuspended:
      return "suspended";
  }
  // Reached for a value outside the four cases, so the caller never builds a string from a null
  // pointer.
  return "inactive";
}

std::string application_event(const Arguments& args) {
  std::string event = args.string("event");
  if (event != kStateChanged) args.invalid("event", "\"state_changed\"");
  return event;
}

}  // namespace

void add_application_commands(CommandTable& table, Platform& platform) {
  // The handlers below capture the identity object by reference, so it must outlive the command
  // table.
  const AppIdentity& identity = platform.settings().context->identity;
  table.add_value("app:name", [&identity](const Request&) { return Json(identity.product_name); });
  table.add_value("app:version", [&identity](const Request&) { return Json(identity.version); });
  table.add_value("app:identifier",
                  [&identity](const Request&) { return Json(identity.identifier); });
  // qVersion() reports the Qt library loaded at run time, which can differ from the one compiled
  // against.
  table.add_value("app:framework_version",
                  [](const Request&) { return Json(std::string("Qt ") + qVersion()); });
  table.add_value("app:bundle_type",
                  [&identity](const Request&) { return bundle_type(identity.package_name); });
  table.add_value("app:supports_multiple_windows", [](const Request&) { return Json(true); });

  table.add_value("app:listen", [&platform](const Request& request) {
    // Both arguments are read before anything is stored, so a bad event or handler leaves no
    // handle behind.
    auto listener = std::make_shared<Listener>(
        Listener{application_event(request.args), request.args.id("handler"), true});
    return Json(platform.handles().add(request.caller.page, std::move(listener)));
  });
  table.add_value("app:unlisten", [&platform](const Request& request) {
    const std::string event = application_event(request.args);
    auto listener =
        platform.handles().get<Listener>(request.args, "id", request.caller.page, "a listener");
    // Both facilities keep Listener handles in one table. The flag stops this command from
    // releasing an event:listen listener, even one whose event is also named "state_changed".
    if (!listener->application || listener->event != event) {
      request.args.fail("listener " + std::to_string(request.args.id("id")) +
                        " does not listen to `" + event + "`");
    }
    platform.handles().release(request.args.id("id"), request.caller.page);
    return Json(nullptr);
  });

  // The cast gives null when there is no application object or it has no GUI; the commands still
  // work then, but no state events are sent.
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    QObject::connect(gui, &QGuiApplication::applicationStateChanged, gui,
                     [weak = platform.weak_from_this()](Qt::ApplicationState state) {
                       // The connection lasts as long as the application object, so it holds the
                       // platform weakly; the lock keeps the platform alive until all the calls
                       // below are made.
                       auto alive = weak.lock();
                       if (!alive) return;
                       // Calls are collected first and made after the walk, because a handle added
                       // or released during each() would change the map being iterated.
                       std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> calls;
                       alive->handles().each<Listener>(
                           [&](std::uint64_t rid, std::uint64_t page, Listener& listener) {
                             if (listener.application)
                               calls.emplace_back(page, listener.callback, rid);
                           });
                       for (const auto& [page, callback, rid] : calls) {
                         alive->call_back(page, callback,
                                          event_message(rid, kStateChanged, state_name(state)));
                       }
                     });
  }
}

}  // namespace zemko::platform
