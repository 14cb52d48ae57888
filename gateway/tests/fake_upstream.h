// A provider's API on loopback for the proxy tests: it answers each request with the canned
// answer that the request's `X-Fake-Answer` header names, written as raw bytes piece by piece,
// and keeps the requests it got.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gateway_test {

struct CannedAnswer {
  std::string head;                 // status line and header fields, up to the blank line
  std::vector<std::string> pieces;  // written one by one, as the body's bytes on the wire
  bool gated = false;               // the pieces after the first wait for release()
};

class FakeUpstream {
 public:
  explicit FakeUpstream(std::map<std::string, CannedAnswer> answers)
      : answers_(std::move(answers)),
        acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        accepting_([this] { accept_loop(); }) {}

  ~FakeUpstream() {
    release();
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    // A connection to itself wakes the blocked accept.
    boost::asio::ip::tcp::socket poke(io_);
    poke.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ignored);
    accepting_.join();
    for (auto& connection : connections_) connection.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Lets gated answers go on.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    gate_.notify_all();
  }

  std::vector<boost::beast::http::request<boost::beast::http::string_body>> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void accept_loop() {
    for (;;) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code error;
      acceptor_.accept(socket, error);
      if (error || !acceptor_.is_open()) return;
      connections_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }

  void serve(boost::asio::ip::tcp::socket socket) {
    namespace http = boost::beast::http;
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    boost::system::error_code error;
    http::read(socket, buffer, request, error);
    if (error) return;
    CannedAnswer answer;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      auto found = answers_.find(std::string(request["X-Fake-Answer"]));
      if (found == answers_.end()) return;
      answer = found->second;
    }
    boost::asio::write(socket, boost::asio::buffer(answer.head + "\r\n"), error);
    for (std::size_t i = 0; i < answer.pieces.size() && !error; ++i) {
      if (answer.gated && i == 1) {
        std::unique_lock lock(mutex_);
        gate_.wait(lock, [this] { return released_; });
      }
      boost::asio::write(socket, boost::asio::buffer(answer.pieces[i]), error);
    }
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, error);
  }

  std::map<std::string, CannedAnswer> answers_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = acceptor_.local_endpoint().port();
  std::mutex mutex_;
  std::condition_variable gate_;
  bool released_ = false;
  std::vector<boost::beast::http::request<boost::beast::http::string_body>> requests_;
  std::vector<std::thread> connections_;
  std::thread accepting_;
};

}  // namespace gateway_test
