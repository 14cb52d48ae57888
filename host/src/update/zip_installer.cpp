/*
 * Takes the installer out of a ZIP archive held in memory. The entries are walked in archive
 * order, the first with a known suffix decides the installer's form, and that entry alone is
 * unpacked. Owning pointers release the libzip handles on every return path.
 */
#include "update/zip_installer.h"

#include <zip.h>

#include <memory>
#include <optional>

namespace zemko::update {
namespace {

struct ArchiveCloser {
  // Discarding closes the archive without writing anything back, which suits one opened for
  // reading only.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct FileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using MemberFile = std::unique_ptr<zip_file_t, FileCloser>;

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::optional<FileForm> installer_form(std::string_view name) {
  if (ends_with(name, ".exe")) return FileForm::nsis;
  if (ends_with(name, ".msi")) return FileForm::msi;
  return std::nullopt;
}

Result<Archive> open_archive(std::string_view data) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller: libzip reads from `data` directly, so it must outlive
  // the archive.
  zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (!archive) {
    // A successful open takes over the source, so it is freed by hand only when opening failed.
    if (source) zip_source_free(source);
    // The text belongs to `error`, so it is copied before zip_error_fini releases it.
    std::string message =
        std::string("failed to read the update archive: ") + zip_error_strerror(&error);
    zip_error_fini(&error);
    return Failure{message};
  }
  zip_error_fini(&error);
  return Archive(archive);
}

Result<std::string> read_member(zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat;
  MemberFile file(zip_fopen_index(archive, index, 0));
  if (zip_stat_index(archive, index, 0, &stat) != 0 || !file) {
    return Failure{std::string("failed to unpack the installer: ") + zip_strerror(archive)};
  }
  std::string bytes(stat.size, '\0');
  // The buffer has the size the archive states for the entry; a read error or a shorter read is a
  // failure, not a truncated installer.
  if (zip_fread(file.get(), bytes.data(), bytes.size()) != static_cast<zip_int64_t>(bytes.size())) {
    return Failure{std::string("failed to unpack the installer: ") + zip_file_strerror(file.get())};
  }
  return bytes;
}

}  // namespace

Result<InstallerFile> installer_from_zip(std::string_view data) {
  auto archive = open_archive(data);
  if (!archive.ok()) return Failure{archive.error()};
  zip_t* zip = archive.value().get();
  const auto count = zip_get_num_entries(zip, 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(index), 0);
    auto form = name ? installer_form(name) : std::nullopt;
    if (!form) continue;
    auto bytes = read_member(zip, static_cast<zip_uint64_t>(index));
    if (!bytes.ok()) return Failure{bytes.error()};
    // The entry's own name only selects the form; the result carries a fixed name, so no path from
    // the archive is passed on.
    const auto file_name = *form == FileForm::nsis ? kNsisInstallerName : kMsiInstallerName;
    return InstallerFile{*form, std::string(file_name), std::move(bytes.value())};
  }
  return Failure{"binary for the current target not found in the archive"};
}

}  // namespace zemko::update
