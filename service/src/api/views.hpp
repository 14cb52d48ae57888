#pragma once

#include <nlohmann/json.hpp>

#include "store/records.hpp"

namespace zemko::api {

// JSON forms of the records, with the member names the client reads.
nlohmann::json session_user_json(const User& user);
nlohmann::json member_json(const User& user);
nlohmann::json invite_json(const Invite& invite);

template <typename T, typename ToJson>
nlohmann::json paged_json(const PageOf<T>& page, std::int64_t size, ToJson to_json) {
  nlohmann::json items = nlohmann::json::array();
  for (const T& item : page.items) items.push_back(to_json(item));
  return {{"items", std::move(items)},
          {"total", page.total},
          {"totalPages", page.total_pages},
          {"page", page.page},
          {"size", size}};
}

}  // namespace zemko::api
