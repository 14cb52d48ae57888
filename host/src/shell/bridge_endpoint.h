#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include "lib/bridge.h"

class QWebEnginePage;

namespace zemko::shell {

// The object page scripts reach through the web channel; it names the caller to the bridge
// from what the host knows (window label, the page's own URL), never from what the page says.
class BridgeEndpoint : public QObject {
  Q_OBJECT

 public:
  BridgeEndpoint(Bridge& bridge, QString window_label, QUrl app_origin, QWebEnginePage* page);

  // Returns {"ok":true,"value":...} or {"ok":false,"error":"..."} as JSON text.
  Q_INVOKABLE QString invoke(const QString& command, const QString& args_json);

 private:
  bool page_is_from_app_origin() const;

  Bridge& bridge_;
  QString window_label_;
  QUrl app_origin_;
  QWebEnginePage* page_;
};

// Exposes `window.__ZEMKO__.invoke(command, args)` to the page's scripts.
void install_bridge(QWebEnginePage* page, BridgeEndpoint* endpoint);

}  // namespace zemko::shell
