#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>

#include "platform/arguments.h"

namespace zemko::platform {

// What pages hold by number: images, menus and their items, tray icons, listeners, update offers.
// Each belongs to the document that made it; another document's number or a released one is an
// error, never a crash. Releasing drops the table's reference; the object goes with the last one.
class Handles {
 public:
  // More than any page of ours holds at once; a page that keeps making handles without releasing
  // them is refused instead of growing the host without end.
  static constexpr std::size_t kMaxPerPage = 4096;

  // Throws a CommandError once `page` holds kMaxPerPage handles.
  template <class T>
  std::uint64_t add(std::uint64_t page, std::shared_ptr<T> value) {
    std::size_t& held = held_[page];
    if (held >= kMaxPerPage) {
      throw CommandError("this page holds " + std::to_string(kMaxPerPage) +
                         " resources; release some first");
    }
    const std::uint64_t rid = next_++;
    entries_.emplace(rid, Entry{page, std::move(value), typeid(T)});
    ++held;
    return rid;
  }

  // The object `args[key]` names, if it is a T of `page`; otherwise the call fails naming `kind`.
  template <class T>
  std::shared_ptr<T> get(const Arguments& args, const char* key, std::uint64_t page,
                         const char* kind) const {
    const std::uint64_t rid = args.id(key);
    auto found = entries_.find(rid);
    if (found == entries_.end() || found->second.page != page || found->second.type != typeid(T)) {
      args.fail("resource id " + std::to_string(rid) + " is not " + kind + " of this page");
    }
    return std::static_pointer_cast<T>(found->second.value);
  }

  // The handle number of `value` for `page`, if the table holds it.
  template <class T>
  std::optional<std::uint64_t> find(std::uint64_t page, const T* value) const {
    for (const auto& [rid, entry] : entries_) {
      if (entry.page == page && entry.value.get() == value) return rid;
    }
    return std::nullopt;
  }

  template <class T>
  void each(const std::function<void(std::uint64_t rid, std::uint64_t page, T&)>& visit) const {
    for (const auto& [rid, entry] : entries_) {
      if (entry.type == typeid(T)) visit(rid, entry.page, *static_cast<T*>(entry.value.get()));
    }
  }

  // Whether `rid` belonged to `page` and was released.
  bool release(std::uint64_t rid, std::uint64_t page);
  void release_page(std::uint64_t page);
  std::size_t count(std::uint64_t page) const;

 private:
  struct Entry {
    std::uint64_t page;
    std::shared_ptr<void> value;
    std::type_index type;
  };
  std::map<std::uint64_t, Entry> entries_;
  std::map<std::uint64_t, std::size_t> held_;  // handles per page
  std::uint64_t next_ = 1;
};

}  // namespace zemko::platform
