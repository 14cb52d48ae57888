#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include "page_bridge/bridge.h"

class QScreen;

// Positions and sizes as pages receive them: physical pixels, that is logical ones times the
// screen's scale factor.
namespace zemko::platform {

Json position_json(QPoint logical, double scale);
Json size_json(QSize logical, double scale);
// {name, position, size, work_area: {position, size}, scale_factor}; null without a screen.
Json monitor_json(const QScreen* screen);

}  // namespace zemko::platform
