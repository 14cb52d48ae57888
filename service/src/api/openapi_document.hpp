#pragma once

#include <string>

namespace zemko::api {

// service/openapi.yaml as JSON, built in from the source tree.
std::string openapi_json();

}  // namespace zemko::api
