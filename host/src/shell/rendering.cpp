/*
 * Decides between GPU and software drawing and passes a software choice on through environment
 * variables. These are read when Qt and the web engine start, so the choice has to be applied
 * before that.
 */
#include "shell/rendering.h"

#include <QByteArray>
#include <QtGlobal>
#include <cstdio>
#include <system_error>

namespace zemko::shell {
namespace {

bool has_render_node(const std::filesystem::path& dri) {
  // With an error code, a missing or unreadable folder gives an empty walk instead of an
  // exception, and the result is software.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dri, error)) {
    // A prefix test: renderD128 matches, card0 does not.
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

// The window draws with Qt Quick's software renderer and the engine composites without OpenGL.
void use_software_rendering() {
  if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  // Flags already in the environment are kept, and the new one is added after a space.
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (!flags.isEmpty()) flags += ' ';
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + "--disable-gpu");
}

}  // namespace

std::optional<Rendering> choose_rendering(std::string_view setting,
                                          const std::filesystem::path& dri) {
  if (setting == "gpu") return Rendering::gpu;
  if (setting == "software") return Rendering::software;
  if (!setting.empty() && setting != "auto") return std::nullopt;
  return has_render_node(dri) ? Rendering::gpu : Rendering::software;
}

void apply_rendering_choice() {
  const QByteArray setting = qgetenv("ZEMKO_RENDERING");
  // An unset variable reads as empty, which counts as auto.
  auto rendering = choose_rendering(setting.toStdString(), "/dev/dri");
  if (!rendering) {
    std::fprintf(stderr, "ZEMKO_RENDERING must be auto, gpu or software, not \"%s\"; using auto\n",
                 setting.constData());
    rendering = choose_rendering("auto", "/dev/dri");
  }
  if (*rendering == Rendering::software) use_software_rendering();
}

}  // namespace zemko::shell
