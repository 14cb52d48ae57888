#include "shell/bridge_endpoint.h"

#include <QFile>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace zemko::shell {
namespace {

// Wraps the channel's callback style into promises; rejections carry the host's error text.
constexpr char kBridgeBootstrap[] = R"JS(
(function () {
  if (window.__ZEMKO__) return;
  var endpoint = new Promise(function (resolve) {
    new QWebChannel(qt.webChannelTransport, function (channel) {
      resolve(channel.objects.zemkoBridge);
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
              if (outcome.ok) resolve(outcome.value); else reject(new Error(outcome.error));
            });
          });
        });
      }
    })
  });
})();
)JS";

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

bool BridgeEndpoint::page_is_from_app_origin() const {
  const QUrl url = page_->url();
  return url.scheme() == app_origin_.scheme() && url.host() == app_origin_.host() &&
         url.port() == app_origin_.port();
}

QString BridgeEndpoint::invoke(const QString& command, const QString& args_json) {
  BridgeCall call;
  call.command = command.toStdString();
  call.caller = {window_label_.toStdString(), page_is_from_app_origin()};
  call.args = Json::parse(args_json.toStdString(), nullptr, false);
  if (!call.args.is_object()) call.args = Json::object();

  const BridgeOutcome outcome = bridge_.invoke(call);
  Json reply = Json::object();
  reply["ok"] = outcome.ok;
  if (outcome.ok) {
    reply["value"] = outcome.value;
  } else {
    reply["error"] = outcome.error;
  }
  return QString::fromStdString(reply.dump());
}

void install_bridge(QWebEnginePage* page, BridgeEndpoint* endpoint) {
  auto* channel = new QWebChannel(page);
  channel->registerObject("zemkoBridge", endpoint);
  page->setWebChannel(channel, QWebEngineScript::MainWorld);

  QWebEngineScript script;
  script.setName("zemko-bridge");
  script.setSourceCode(web_channel_library() + kBridgeBootstrap);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  page->scripts().insert(script);
}

}  // namespace zemko::shell
