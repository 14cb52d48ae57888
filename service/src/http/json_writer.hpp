#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemko::http {

// Writes JSON text straight into a string, without building a tree first: the hot lists' answers
// spent more time in building and freeing nlohmann objects than in their queries. The bytes are
// those of nlohmann's dump() of the same value, provided that an object's members are written in
// the order nlohmann keeps them (sorted by name).
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view name);

  void value(std::nullptr_t);
  void value(bool flag);
  void value(std::int64_t number);
  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(const std::vector<std::string>& texts);
  template <typename T>
  void value(const std::optional<T>& maybe) {
    if (maybe) return value(*maybe);
    value(nullptr);
  }

  template <typename T>
  void field(std::string_view name, const T& member) {
    key(name);
    value(member);
  }
  // A member that is an object, whose own members `fields(*this, record)` writes.
  template <typename T, typename Fields>
  void object_field(std::string_view name, const T& record, Fields fields) {
    key(name);
    begin_object();
    fields(*this, record);
    end_object();
  }

 private:
  void separate();
  void open(char bracket);
  void close(char bracket);
  void string(std::string_view text);

  std::string& out_;
  // Whether the next element is the first of its object or array (or follows a key).
  bool first_ = true;
};

}  // namespace zemko::http
