#include "shell/web_profile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>

#include "shell/app_scheme.h"

namespace zemko::shell {
namespace {

void save_in_download_folder(QWebEngineDownloadRequest* download) {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  QDir().mkpath(folder);
  const QString target = unused_file_path(folder, download->suggestedFileName());
  download->setDownloadDirectory(folder);
  download->setDownloadFileName(QFileInfo(target).fileName());
  download->accept();
}

}  // namespace

QString unused_file_path(const QString& directory, const QString& name) {
  const QDir dir(directory);
  QString candidate = dir.filePath(name);
  const QFileInfo info(name);
  const QString stem = info.completeBaseName();
  const QString suffix = info.suffix().isEmpty() ? QString() : "." + info.suffix();
  for (int n = 1; QFileInfo::exists(candidate); ++n) {
    candidate = dir.filePath(QString("%1 (%2)%3").arg(stem).arg(n).arg(suffix));
  }
  return candidate;
}

QWebEngineProfile* create_web_profile(const AssetTable& assets, bool incognito, QObject* parent) {
  // A profile without a storage name is off the record.
  auto* profile =
      incognito ? new QWebEngineProfile(parent) : new QWebEngineProfile("zemko-client", parent);
  profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
  profile->installUrlSchemeHandler(kAppScheme, new AppSchemeHandler(assets, profile));
  QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile,
                   &save_in_download_folder);
  return profile;
}

}  // namespace zemko::shell
