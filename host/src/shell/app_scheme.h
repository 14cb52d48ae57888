#pragma once

#include <QWebEngineUrlSchemeHandler>

#include "app_context/asset_server.h"

namespace zemko::shell {

// The fixed local origin the embedded web client is served from.
inline constexpr char kAppScheme[] = "zemko";
inline constexpr char kAppOrigin[] = "zemko://localhost";

// Must run before the application object and the first web profile exist.
void register_app_scheme();

// Answers requests to the application origin from the embedded asset table.
class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  AppSchemeHandler(const AssetTable& assets, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const AssetTable& assets_;
};

}  // namespace zemko::shell
