// The paths facility: standard directories from QStandardPaths, and text operations on paths.
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <array>

#include "platform/facilities.h"
#include "platform/path_ops.h"

namespace zemko::platform {
namespace {

// The limit on parts passed along with `paths` by path:resolve and path:join.
constexpr std::size_t kMaxParts = 64;

// A name a page may ask for, with a function that finds the folder only when called, so building
// the table looks nothing up.
struct Directory {
  const char* name;
  std::function<QString()> locate;
};

// Gives the one folder meant for writing, which need not exist yet; the text is empty when Qt
// cannot determine a location.
QString standard(QStandardPaths::StandardLocation location) {
  return QStandardPaths::writableLocation(location);
}

// The application's own folders are those of its Qt application name, inside the user's folders.
std::vector<Directory> directories() {
  using SP = QStandardPaths;
  // The names are what pages send, and their order is the order in which a refusal lists them.
  // "data" and "local_data" name the same folder here.
  return {
      {"home", [] { return standard(SP::HomeLocation); }},
      {"data", [] { return standard(SP::GenericDataLocation); }},
      {"local_data", [] { return standard(SP::GenericDataLocation); }},
      {"config", [] { return standard(SP::GenericConfigLocation); }},
      {"cache", [] { return standard(SP::GenericCacheLocation); }},
      {"download", [] { return standard(SP::DownloadLocation); }},
      {"documents", [] { return standard(SP::DocumentsLocation); }},
      {"pictures", [] { return standard(SP::PicturesLocation); }},
      {"music", [] { return standard(SP::MusicLocation); }},
      {"videos", [] { return standard(SP::MoviesLocation); }},
      {"desktop", [] { return standard(SP::DesktopLocation); }},
      {"fonts", [] { return standard(SP::FontsLocation); }},
      {"runtime", [] { return standard(SP::RuntimeLocation); }},
      {"temp", [] { return standard(SP::TempLocation); }},
      {"app_data", [] { return standard(SP::AppDataLocation); }},
      {"app_local_data", [] { return standard(SP::AppLocalDataLocation); }},
      {"app_config", [] { return standard(SP::AppConfigLocation); }},
      {"app_cache", [] { return standard(SP::CacheLocation); }},
      {"app_log", [] { return standard(SP::AppLocalDataLocation) + "/logs"; }},
      // The installed files beside the executable (the gateway, the icons).
      {"resource", [] { return QCoreApplication::applicationDirPath(); }},
  };
}

std::string directory_names(const std::vector<Directory>& all) {
  std::string names;
  for (const Directory& directory : all) {
    // `names` is empty only for the first entry, so directories "home" and "data" give "one of
    // home, data".
    names += (names.empty() ? "one of " : ", ") + std::string(directory.name);
  }
  return names;
}

}  // namespace

void add_path_commands(CommandTable& table, Platform&) {
  table.add_value("path:resolve_directory", [](const Request& request) {
    const auto all = directories();
    const std::string name = request.args.string("directory");
    auto found = std::find_if(all.begin(), all.end(),
                              [&](const Directory& directory) { return name == directory.name; });
    if (found == all.end()) request.args.invalid("directory", directory_names(all));
    const QString location = found->locate();
    // join skips empty parts, so an empty location would leave `path` standing alone as a relative
    // path.
    if (location.isEmpty()) request.args.fail("this system has no `" + name + "` directory");
    std::vector<std::string> parts{location.toStdString()};
    if (auto path = request.args.optional_string("path")) {
      // join would put an absolute path below the folder without complaint, "/home/u" and "/x"
      // giving "/home/u/x", so it is refused.
      if (paths::is_absolute(*path)) request.args.invalid("path", "a relative path");
      parts.push_back(*path);
    }
    // An empty `path` is skipped by join and gives the folder itself.
    return Json(paths::join(parts));
  });
  table.add_value("path:resolve", [](const Request& request) {
    // Relative parts are completed from the host process's current folder, not from anything the
    // page sends.
    return Json(paths::resolve(request.args.strings("paths", kMaxParts),
                               QDir::currentPath().toStdString()));
  });
  table.add_value("path:normalize", [](const Request& request) {
    return Json(paths::normalize(request.args.string("path")));
  });
  table.add_value("path:join", [](const Request& request) {
    return Json(paths::join(request.args.strings("paths", kMaxParts)));
  });
  table.add_value("path:dirname", [](const Request& request) {
    return Json(paths::dirname(request.args.string("path")));
  });
  table.add_value("path:extname", [](const Request& request) {
    return Json(paths::extname(request.args.string("path")));
  });
  table.add_value("path:basename", [](const Request& request) {
    const auto suffix = request.args.optional_string("ext");
    // The view points into `suffix`, which lives until basename has returned its own string.
    // Without `ext` the extension stays on the name.
    return Json(paths::basename(request.args.string("path"),
                                suffix ? std::optional<std::string_view>(*suffix) : std::nullopt));
  });
  table.add_value("path:is_absolute", [](const Request& request) {
    return Json(paths::is_absolute(request.args.string("path")));
  });
}

}  // namespace zemko::platform
