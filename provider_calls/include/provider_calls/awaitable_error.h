#pragma once

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>

namespace zemko::provider_calls {

// The completion token of a co_await that reports its failure in `error` instead of throwing.
inline auto with(boost::beast::error_code& error) {
  return boost::asio::redirect_error(boost::asio::use_awaitable, error);
}

}  // namespace zemko::provider_calls
