#include "shell/app_scheme.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <iostream>

namespace zemko::shell {

void register_app_scheme() {
  QWebEngineUrlScheme scheme(kAppScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // A secure context, so the clipboard and WebCrypto work; CORS so the page can call the team
  // service from this origin.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

AppSchemeHandler::AppSchemeHandler(const AssetTable& assets, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), assets_(assets) {}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const std::string path = job->requestUrl().path(QUrl::FullyEncoded).toStdString();
  const auto response = serve_asset(assets_, path, [](const std::string& message) {
    std::cerr << "[assets] " << message << std::endl;
  });
  if (!response) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto* buffer = new QBuffer(job);
  // The table keeps decompressed bytes for the life of the process, so no copy is needed.
  buffer->setData(QByteArray::fromRawData(response->body->data(),
                                          static_cast<qsizetype>(response->body->size())));
  job->reply(QByteArray::fromStdString(response->mime_type), buffer);
}

}  // namespace zemko::shell
