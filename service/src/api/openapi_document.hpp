#pragma once

#include <string_view>

namespace zemko::api {

// service/openapi.yaml as JSON, built in from the source tree.
extern const std::string_view openapi_json;

}  // namespace zemko::api
