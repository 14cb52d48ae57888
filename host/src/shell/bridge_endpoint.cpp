/*
 * Connects the scripts of a page to the host's Bridge over a Qt web channel. A script injected
 * into each main-frame document opens the channel, calls attach and holds the page's calls back
 * until attach has returned. A call then travels as JSON text through invoke and run to the
 * bridge, and its answer comes back at once or later through the delivered signal. The number in
 * document_ tells the bridge which document a call, a message or a release belongs to.
 */
#include "shell/bridge_endpoint.h"

#include <QFile>
#include <QPointer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "bridge_arguments/bridge_arguments.h"

namespace zemko::shell {
namespace {

// Wraps the channel's callback style into promises; rejections carry the host's error text.
constexpr char kBridgeBootstrap[] = R"JS(
(function () {
  if (window.__ZEMKO__) return;
  var callbacks = new Map();
  var nextCallback = 1;
  var waiting = new Map();
  var early = new Map();
  function settle(entry, message) {
    if (message.ok) entry.resolve(message.value); else entry.reject(new Error(message.error));
  }
  // Host messages: a later answer to a call, or a call of a page function.
  function receive(text) {
    var message = JSON.parse(text);
    if (message.settle !== undefined) {
      var entry = waiting.get(message.settle);
      if (!entry) { early.set(message.settle, message); return; }
      waiting.delete(message.settle);
      settle(entry, message);
      return;
    }
    var callback = callbacks.get(message.callback);
    if (callback) callback(message.payload);
  }
  var endpoint = new Promise(function (resolve) {
    new QWebChannel(qt.webChannelTransport, function (channel) {
      var bridge = channel.objects.zemkoBridge;
      bridge.delivered.connect(receive);
      bridge.attach(function () { resolve(bridge); });
    });
  });
  Object.defineProperty(window, '__ZEMKO__', {
    value: Object.freeze({
      invoke: function (command, args) {
        var argsJson = JSON.stringify(args === undefined ? {} : args);
        return endpoint.then(function (bridge) {
          return new Promise(function (resolve, reject) {
            bridge.invoke(String(command), argsJson, function (reply) {
              var outcome = JSON.parse(reply);
              if (!outcome.ok) { reject(new Error(outcome.error)); return; }
              if (outcome.pending === undefined) { resolve(outcome.value); return; }
              var entry = { resolve: resolve, reject: reject };
              var settled = early.get(outcome.pending);
              if (settled) { early.delete(outcome.pending); settle(entry, settled); return; }
              waiting.set(outcome.pending, entry);
            });
          });
        });
      },
      // A page function the host may call (listeners, progress); its number goes in the args.
      callback: function (fn) {
        if (typeof fn !== 'function') throw new TypeError('callback needs a function');
        var id = nextCallback++;
        callbacks.set(id, fn);
        return id;
      },
      uncallback: function (id) { callbacks.delete(id); }
    })
  });
})();
)JS";

// Qt provides this client library as a resource; it defines the QWebChannel constructor that the
// bootstrap calls.
QString web_channel_library() {
  QFile file(":/qtwebchannel/qwebchannel.js");
  file.open(QIODevice::ReadOnly);
  return QString::fromUtf8(file.readAll());
}

}  // namespace

BridgeEndpoint::BridgeEndpoint(Bridge& bridge, QString window_label, QUrl app_origin,
                               QWebEnginePage* page)
    : QObject(page),
      bridge_(bridge),
      window_label_(std::move(window_label)),
      app_origin_(std::move(app_origin)),
      page_(page) {}

BridgeEndpoint::~BridgeEndpoint() { close_document(); }

// Runs on each attach and on destruction. The number is set to 0 before the bridge is told, so
// page_closed runs at most once for each page_opened.
void BridgeEndpoint::close_document() {
  if (document_ == 0) return;
  bridge_.page_closed(std::exchange(document_, 0));
}

// Each document of the page attaches once; what the previous one held is released. Only a
// document of the application origin can receive host messages.
void BridgeEndpoint::attach() {
  close_document();
  // The previous document is already closed here, so after navigation to a foreign origin
  // document_ stays 0 and no message callback is registered.
  if (!page_is_from_app_origin()) return;
  // The counter is static and thus shared by the endpoints of all windows: two windows attaching
  // in turn get 1 and 2, and a reload of the first gets 3.
  static std::uint64_t next_document = 1;
  document_ = next_document++;
  // The callback holds a QPointer, which turns null when the endpoint is destroyed, so a message
  // that comes after that is dropped.
  bridge_.page_opened({document_, window_label_.toStdString(),
                       [self = QPointer<BridgeEndpoint>(this)](const Json& message) {
                         if (self) emit self->delivered(QString::fromStdString(message.dump()));
                       }});
}

// Reads the page's URL anew at each call, so the answer follows navigation. Pages that differ only
// in path or query match; another scheme, host or port does not.
bool BridgeEndpoint::page_is_from_app_origin() const {
  const QUrl url = page_->url();
  return url.scheme() == app_origin_.scheme() && url.host() == app_origin_.host() &&
         url.port() == app_origin_.port();
}

QString BridgeEndpoint::invoke(const QString& command, const QString& args_json) {
  const BridgeOutcome outcome = run(command.toStdString(), args_json.toStdString());
  Json reply = Json::object();
  reply["ok"] = outcome.ok;
  // A pending outcome has no value yet, so it is tested first. For number 7 the page gets
  // {"ok":true,"pending":7} and keeps its promise open until a message with settle 7 arrives; its
  // script also copes with that message coming first.
  if (outcome.pending) {
    reply["pending"] = *outcome.pending;
  } else if (outcome.ok) {
    reply["value"] = outcome.value;
  } else {
    reply["error"] = outcome.error;
  }
  return QString::fromStdString(reply.dump());
}

BridgeOutcome BridgeEndpoint::run(std::string command, const std::string& args_json) {
  auto args = read_call_arguments(args_json);
  // Arguments that yield no result end here and do not reach the bridge. The error text needs
  // command, which is moved away only in the call below.
  if (!args) return BridgeOutcome::failure(too_deep_error(command));
  return bridge_.invoke({std::move(command),
                         std::move(*args),
                         {window_label_.toStdString(), page_is_from_app_origin(), document_}});
}

// Must run before the page loads its first document, because the script takes effect when a
// document is created.
void install_bridge(QWebEnginePage* page, BridgeEndpoint* endpoint) {
  auto* channel = new QWebChannel(page);
  // The bootstrap looks the endpoint up as channel.objects.zemkoBridge, so the two names must stay
  // equal.
  channel->registerObject("zemkoBridge", endpoint);
  page->setWebChannel(channel, QWebEngineScript::MainWorld);

  QWebEngineScript script;
  script.setName("zemko-bridge");
  // The library comes first because the bootstrap uses QWebChannel as soon as it runs.
  script.setSourceCode(web_channel_library() + kBridgeBootstrap);
  // At document creation the script runs ahead of the page's own scripts, which can then count on
  // window.__ZEMKO__. It must share their world, the one the channel was set for, or they would
  // not see the object.
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  page->scripts().insert(script);
}

}  // namespace zemko::shell
