#pragma once

#include <QString>
#include <QWebEngineProfile>

#include "app_context/asset_server.h"

namespace zemko::shell {

// The one profile of the host: persistent, so local storage survives restarts, unless the window
// asks for a private one that keeps nothing on disk. The application origin is served from the
// embedded assets, and downloads land in the download folder under a name the page cannot turn
// into a path or a hidden file, and the user is told where.
QWebEngineProfile* create_web_profile(const AssetTable& assets, bool incognito, QObject* parent);

// The page's suggested name as a plain visible file name: its last path part, without control
// characters or leading dots, at most 200 characters; "download" when nothing is left.
QString safe_download_name(const QString& suggested);

// `directory/name`, or `directory/stem (N).ext` with the first N that names no existing file.
QString unused_file_path(const QString& directory, const QString& name);

}  // namespace zemko::shell
