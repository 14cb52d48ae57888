#pragma once

#include <QImage>

#include "platform/page_weights.h"

namespace zemko::platform {

// An image a page made; always in RGBA8888, the byte order pages read back.
struct Image {
  QImage pixels;
  Charge charge;  // its pixels' bytes
};

}  // namespace zemko::platform
