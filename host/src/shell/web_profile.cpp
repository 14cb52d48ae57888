/*
 * Builds the web engine profile and decides where its downloads land. Each download the profile
 * signals goes to save_in_download_folder, which cleans the suggested name, finds a free path in
 * the download folder, accepts the request and opens a note. Cleaning must come before the search
 * for a free path, because that search joins the name to the folder as it stands.
 */
#include "shell/web_profile.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEngineView>

#include "shell/app_scheme.h"

namespace zemko::shell {
namespace {

constexpr qsizetype kMaxNameLength = 200;

// A note beside the page's window, which stays usable, naming where the file went.
void tell_where_saved(QWebEngineDownloadRequest* download, const QString& target) {
  // A download can come without a page; the note then has no parent, and WA_DeleteOnClose alone
  // frees it.
  QWebEngineView* view = download->page() ? QWebEngineView::forPage(download->page()) : nullptr;
  auto* note = new QMessageBox(QMessageBox::Information, "下载", "文件已保存为：" + target,
                               QMessageBox::Ok, view ? view->window() : nullptr);
  note->setAttribute(Qt::WA_DeleteOnClose);
  note->setWindowModality(Qt::NonModal);
  note->show();
}

void save_in_download_folder(QWebEngineDownloadRequest* download) {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  QDir().mkpath(folder);
  const QString target =
      unused_file_path(folder, safe_download_name(download->suggestedFileName()));
  // Folder and name must be set before accept(), which starts the transfer; a request nobody
  // accepts is cancelled.
  download->setDownloadDirectory(folder);
  download->setDownloadFileName(QFileInfo(target).fileName());
  download->accept();
  tell_where_saved(download, target);
}

}  // namespace

QString safe_download_name(const QString& suggested) {
  static const QRegularExpression separators(R"([/\\])");
  static const QRegularExpression controls(R"([\x{0}-\x{1f}\x{7f}])");
  QString name = suggested.section(separators, -1);
  // Control characters go first, since one in front of a dot would hide that dot from the loop
  // below. `docs\. .env` is cut to `. .env`, then `.env`, then `env`; `docs/` leaves nothing and
  // becomes `download`.
  name.remove(controls);
  name = name.trimmed();
  while (name.startsWith('.')) name = name.mid(1).trimmed();
  name.truncate(kMaxNameLength);
  return name.isEmpty() ? QStringLiteral("download") : name;
}

QString unused_file_path(const QString& directory, const QString& name) {
  const QDir dir(directory);
  QString candidate = dir.filePath(name);
  const QFileInfo info(name);
  // Only the last suffix is split off: if `a.tar.gz` exists, the next candidate is `a.tar (1).gz`.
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
  // Installing a handler does not pass ownership, so the profile is also its parent and keeps it
  // alive.
  profile->installUrlSchemeHandler(kAppScheme, new AppSchemeHandler(assets, profile));
  QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile,
                   &save_in_download_folder);
  return profile;
}

}  // namespace zemko::shell
