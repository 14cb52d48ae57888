#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/records.hpp"
#include "store/sql_text.hpp"

namespace zemko {

struct PageWindow {
  std::int64_t page = 1;
  std::int64_t total_pages = 1;
  std::int64_t offset = 0;
};

// A page beyond the last is served as the last page; an empty list has one (empty) page.
inline PageWindow page_window(PageRequest request, std::int64_t total) {
  PageWindow window;
  window.total_pages = std::max<std::int64_t>(1, (total + request.size - 1) / request.size);
  window.page = std::clamp<std::int64_t>(request.page, 1, window.total_pages);
  window.offset = (window.page - 1) * request.size;
  return window;
}

// Reads one page of the rows of `from` under `where`, in `order`, with the list's length: the
// count travels as the page query's last column, so a page costs one statement (one round trip
// to a database server). Only a page past the end comes back empty without its count; the count
// is then read on its own and the last page served.
template <typename T, typename Read>
PageOf<T> read_page(db::Connection& connection, std::string_view from, Conditions where,
                    std::string_view select, std::string_view order, PageRequest request,
                    Read read) {
  const std::string count = sql({"SELECT COUNT(*) ", from, where.clause()});
  const std::vector<db::Value> count_params = where.params();
  const std::string limit = where.bind(request.size);
  const std::string offset = where.bind(std::int64_t{0});
  const std::string statement = sql({"SELECT ", select, ", (", count, ") ", from, where.clause(),
                                     " ORDER BY ", order, " LIMIT ", limit, " OFFSET ", offset});
  std::vector<db::Value> params = where.params();
  const auto read_rows = [&](std::int64_t first) {
    params.back() = first;
    return connection.query(statement, params);
  };
  // Both factors are at most 2^31, so the offset asked for cannot overflow.
  const std::int64_t asked = (std::clamp<std::int64_t>(request.page, 1, INT32_MAX) - 1) *
                             std::clamp<std::int64_t>(request.size, 1, INT32_MAX);
  PageOf<T> page;
  db::Rows rows = read_rows(asked);
  if (rows.empty() && request.page > 1) {
    page.total = connection.query(count, count_params).front().integer(0);
    if (page.total > 0) rows = read_rows(page_window(request, page.total).offset);
  }
  if (!rows.empty()) page.total = rows.front().integer(rows.front().values.size() - 1);
  const PageWindow window = page_window(request, page.total);
  page.page = window.page;
  page.total_pages = window.total_pages;
  for (const db::Row& row : rows) page.items.push_back(read(row));
  return page;
}

}  // namespace zemko
