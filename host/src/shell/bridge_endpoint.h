#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <string>

#include "page_bridge/bridge.h"

class QWebEnginePage;

namespace zemko::shell {

// The object page scripts reach through the web channel; it names the caller to the bridge
// from what the host knows (window label, the page's own URL), never from what the page says.
class BridgeEndpoint : public QObject {
  Q_OBJECT

 public:
  BridgeEndpoint(Bridge& bridge, QString window_label, QUrl app_origin, QWebEnginePage* page);
  ~BridgeEndpoint() override;

  // Returns {"ok":true,"value":...}, {"ok":true,"pending":N} (answered later by a `delivered`
  // message {"settle":N,...}) or {"ok":false,"error":"..."} as JSON text.
  Q_INVOKABLE QString invoke(const QString& command, const QString& args_json);
  // Called by each new document before its first call.
  Q_INVOKABLE void attach();

 signals:
  // A host message for the current document, as JSON text.
  void delivered(const QString& message);

 private:
  BridgeOutcome run(std::string command, const std::string& args_json);
  bool page_is_from_app_origin() const;
  void close_document();

  Bridge& bridge_;
  QString window_label_;
  QUrl app_origin_;
  QWebEnginePage* page_;
  std::uint64_t document_ = 0;  // 0: no document of the application origin is attached
};

// Exposes `window.__ZEMKO__.invoke(command, args)` to the page's scripts.
void install_bridge(QWebEnginePage* page, BridgeEndpoint* endpoint);

}  // namespace zemko::shell
