#pragma once

#include <QImage>

namespace zemko::platform {

// An image a page made; always in RGBA8888, the byte order pages read back.
struct Image {
  QImage pixels;
};

}  // namespace zemko::platform
