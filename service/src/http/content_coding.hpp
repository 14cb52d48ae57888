#pragma once

#include <string_view>

namespace zemko::http {

// How much a client wants a content coding ("br", "gzip"), read from its Accept-Encoding field:
// the weight (q) given to that coding, else the one given to "*", else 0. A weight that is not a
// number from 0 to 1 counts as 0. An empty field accepts no coding (only the plain content).
double coding_weight(std::string_view accept_encoding, std::string_view coding);

}  // namespace zemko::http
