#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The few POSIX file steps the spool's files share.
namespace zemko::usage_spool::file_io {

// Throws std::system_error for errno with `what`.
[[noreturn]] void fail(const char* what);

// Makes the names in `folder` (a created or renamed file) durable.
void sync_directory(const std::filesystem::path& folder);

// The whole of `bytes` at the end of the open file `fd`, then synced; after a failure the file is
// cut back to `size_before`.
void append_synced(int fd, std::string_view bytes, std::size_t size_before, const char* what);

// Everything in the open file `fd` from `start` on.
std::string read_from(int fd, std::size_t start);

}  // namespace zemko::usage_spool::file_io
