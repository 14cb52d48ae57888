/*
 * Converts Qt's logical positions, sizes and screen areas into the physical-pixel JSON that pages
 * receive, with monitor_json() building on the two smaller converters.
 */
#include "platform/geometry.h"

#include <QScreen>
#include <cmath>

namespace zemko::platform {
namespace {

// Halves round away from zero: at scale 1.5, 5 gives 8 and -5 gives -8.
int physical(int logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

}  // namespace

Json position_json(QPoint logical, double scale) {
  return Json{{"x", physical(logical.x(), scale)}, {"y", physical(logical.y(), scale)}};
}

Json size_json(QSize logical, double scale) {
  return Json{{"width", physical(logical.width(), scale)},
              {"height", physical(logical.height(), scale)}};
}

Json monitor_json(const QScreen* screen) {
  if (!screen) return nullptr;
  const double scale = screen->devicePixelRatio();
  // The available area leaves out space the desktop reserves, such as panels, so it can be smaller
  // than the full geometry.
  const QRect area = screen->availableGeometry();
  return Json{{"name", screen->name().toStdString()},
              {"position", position_json(screen->geometry().topLeft(), scale)},
              {"size", size_json(screen->geometry().size(), scale)},
              {"work_area", Json{{"position", position_json(area.topLeft(), scale)},
                                 {"size", size_json(area.size(), scale)}}},
              {"scale_factor", scale}};
}

}  // namespace zemko::platform
