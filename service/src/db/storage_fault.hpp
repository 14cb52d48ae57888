#pragma once

#include <stdexcept>
#include <string>

namespace zemko::db {

// A read or write the database refused for a reason that lasts until an operator acts: a
// read-only file or server, missing rights, no space left, a failing disk. `remedy` says what to
// do about it.
class StorageFault : public std::runtime_error {
 public:
  StorageFault(const std::string& reason, std::string remedy)
      : std::runtime_error(reason), remedy_(std::move(remedy)) {}
  const std::string& remedy() const { return remedy_; }

 private:
  std::string remedy_;
};

}  // namespace zemko::db
