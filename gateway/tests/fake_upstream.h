// A provider's API on loopback for the proxy tests: it answers each request with the canned
// answer that the request's `X-Fake-Answer` header names, written as raw bytes piece by piece,
// and keeps the requests it got. Like a real server it keeps each connection open for the next
// request, unless the answer closes it.
#pragma once

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace gateway_test {

struct CannedAnswer {
  std::string head;                 // status line and header fields, up to the blank line
  std::vector<std::string> pieces;  // written one by one, as the body's bytes on the wire
  bool gated = false;               // the pieces after the first wait for release()
  bool closes = false;              // the connection ends after this answer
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
    {
      std::lock_guard lock(mutex_);
      for (int socket : open_sockets_) ::shutdown(socket, SHUT_RDWR);
    }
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

  // How many connections were made to it so far.
  std::size_t connections() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }

  // Waits until no connection is open (at most five seconds); false if one still is.
  bool wait_until_all_closed() {
    std::unique_lock lock(mutex_);
    return closed_.wait_for(lock, std::chrono::seconds(5),
                            [this] { return open_sockets_.empty(); });
  }

 private:
  void accept_loop() {
    for (;;) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code error;
      acceptor_.accept(socket, error);
      if (error || !acceptor_.is_open()) return;
      {
        std::lock_guard lock(mutex_);
        ++accepted_;
        open_sockets_.insert(socket.native_handle());
      }
      connections_.emplace_back([this, s = std::move(socket)]() mutable {
        boost::beast::flat_buffer buffer;
        while (answer_one(s, buffer)) {
        }
        std::lock_guard lock(mutex_);
        open_sockets_.erase(s.native_handle());
        s.close();
        closed_.notify_all();
      });
    }
  }

  // Reads a request and answers it; false once the connection is done.
  bool answer_one(boost::asio::ip::tcp::socket& socket, boost::beast::flat_buffer& buffer) {
    namespace http = boost::beast::http;
    // As large as the gateway forwards: header blocks of tens of kilobytes, bodies of megabytes.
    http::request_parser<http::string_body> parser;
    parser.header_limit(1024 * 1024);
    parser.body_limit(64 * 1024 * 1024);
    boost::system::error_code error;
    http::read(socket, buffer, parser, error);
    if (error) return false;
    auto request = parser.release();
    CannedAnswer answer;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      auto found = answers_.find(std::string(request["X-Fake-Answer"]));
      if (found == answers_.end()) return false;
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
    if (error || answer.closes) {
      socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, error);
      return false;
    }
    return true;
  }

  std::map<std::string, CannedAnswer> answers_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = acceptor_.local_endpoint().port();
  std::mutex mutex_;
  std::condition_variable gate_;
  bool released_ = false;
  std::size_t accepted_ = 0;
  std::set<int> open_sockets_;
  std::condition_variable closed_;
  std::vector<boost::beast::http::request<boost::beast::http::string_body>> requests_;
  std::vector<std::thread> connections_;
  std::thread accepting_;
};

}  // namespace gateway_test
