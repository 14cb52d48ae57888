// The images facility: images from encoded bytes, from a file or from RGBA pixels, held by number.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <cerrno>
#include <cstring>

#include "platform/facilities.h"
#include "platform/image_handle.h"

namespace zemko::platform {
namespace {

// Limits the encoded input from bytes and from files alike; the decoded size is bounded separately
// by kMaxSide.
constexpr std::size_t kMaxEncodedBytes = 16 * 1024 * 1024;
constexpr std::int64_t kMaxSide = 1024;

// Last step of all three image-making commands: checks the size, converts, charges the page and
// stores the result. If add() refuses because the page holds too many handles, the image and its
// charge are destroyed together.
std::uint64_t keep(Platform& platform, const Request& request, QImage image) {
  if (image.width() > kMaxSide || image.height() > kMaxSide) {
    request.args.fail("images are at most 1024 × 1024 pixels");
  }
  QImage pixels = image.convertToFormat(QImage::Format_RGBA8888);
  // The charge follows the converted pixels, not the encoded input: a 1024 × 1024 image counts
  // 4,194,304 bytes however small its file was.
  Charge charge = platform.weights().charge(
      request.caller.page, {.bytes = static_cast<std::size_t>(pixels.sizeInBytes())});
  auto held = std::make_shared<Image>(Image{std::move(pixels), std::move(charge)});
  return platform.handles().add(request.caller.page, std::move(held));
}

QImage decode(const Request& request, const QByteArray& bytes, const std::string& what) {
  QImage image;
  // No format is named, so Qt works it out from the data itself; a file's extension plays no part.
  if (!image.loadFromData(bytes)) request.args.fail(what + " is not an image this host can read");
  return image;
}

// The bytes of a regular file of at most kMaxEncodedBytes. Opening never waits (a FIFO would hold
// the window until someone writes to it), and the bound counts the bytes read, since a device
// reports a size of 0 however much it yields.
QByteArray read_image_file(const Request& request, const std::string& path) {
  const auto refuse = [&](const std::string& why) {
    request.args.fail("cannot read " + path + ": " + why);
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) refuse(std::strerror(errno));
  // Closes the descriptor on every way out, including the exceptions thrown through refuse().
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  // Asking the open descriptor rather than the path means the type check concerns the very file
  // that is read, even if the path is replaced meanwhile.
  if (::fstat(fd, &status) != 0) refuse(std::strerror(errno));
  if (!S_ISREG(status.st_mode)) refuse("not a regular file");
  // One byte of room beyond the limit tells a full file from an oversized one: exactly 16 MiB
  // leaves that byte unused, while anything larger fills it and is refused without reading the
  // rest.
  QByteArray bytes(static_cast<qsizetype>(kMaxEncodedBytes) + 1, Qt::Uninitialized);
  qsizetype used = 0;
  while (used < bytes.size()) {
    const ssize_t got =
        ::read(fd, bytes.data() + used, static_cast<std::size_t>(bytes.size() - used));
    // A signal interrupted the read before any data arrived, so it is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) refuse(std::strerror(errno));
    if (got == 0) break;
    used += got;
  }
  if (used > static_cast<qsizetype>(kMaxEncodedBytes))
    request.args.fail(path + " is larger than 16 MiB");
  // Cuts off the uninitialized tail that read() never filled.
  bytes.truncate(used);
  return bytes;
}

}  // namespace

void add_image_commands(CommandTable& table, Platform& platform) {
  table.add_value("image:from_bytes", [&platform](const Request& request) {
    const std::string bytes = request.args.bytes("bytes", kMaxEncodedBytes);
    return Json(
        keep(platform, request, decode(request, QByteArray::fromStdString(bytes), "the bytes")));
  });
  table.add_value("image:from_path", [&platform](const Request& request) {
    const std::string path = request.args.string("path");
    return Json(keep(platform, request, decode(request, read_image_file(request, path), path)));
  });
  table.add_value("image:from_pixels", [&platform](const Request& request) {
    const auto width = request.args.integer("width", 1, kMaxSide);
    const auto height = request.args.integer("height", 1, kMaxSide);
    const std::string rgba = request.args.bytes("rgba", kMaxSide * kMaxSide * 4);
    // The sides are at most 1024, so the product cannot overflow. A 2 × 3 image needs exactly 24
    // bytes.
    if (rgba.size() != static_cast<std::size_t>(width * height * 4)) {
      request.args.invalid("rgba",
                           "width × height × 4 = " + std::to_string(width * height * 4) + " bytes");
    }
    // This QImage borrows the memory of `rgba` without copying it. The copy() below gives the
    // stored image its own pixels, which must outlive this call.
    QImage image(reinterpret_cast<const uchar*>(rgba.data()), static_cast<int>(width),
                 static_cast<int>(height), static_cast<qsizetype>(width * 4),
                 QImage::Format_RGBA8888);
    return Json(keep(platform, request, image.copy()));
  });
  table.add_value("image:rgba", [&platform](const Request& request) {
    // The reference stays valid after the temporary shared_ptr is gone because the handle table
    // still owns the image, so the handle must not be released while the reference is in use.
    const QImage& image =
        platform.handles().get<Image>(request.args, "rid", request.caller.page, "an image")->pixels;
    Json bytes = Json::array();
    for (int y = 0; y < image.height(); ++y) {
      // Going row by row leaves out any padding at the end of a scan line; the page gets width ×
      // height × 4 numbers, top row first.
      const uchar* line = image.constScanLine(y);
      for (int x = 0; x < image.width() * 4; ++x) bytes.push_back(line[x]);
    }
    return bytes;
  });
  table.add_value("image:size", [&platform](const Request& request) {
    const QImage& image =
        platform.handles().get<Image>(request.args, "rid", request.caller.page, "an image")->pixels;
    return Json{{"width", image.width()}, {"height", image.height()}};
  });
}

}  // namespace zemko::platform
