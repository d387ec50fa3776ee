// A loopback HTTP server answering S3 requests from a script, for the error paths a real store
// will not take on demand: each request takes the next scripted answer (a status with an XML or an
// empty body, a cut connection, an answer later than the client waits, or a body larger than the
// client reads), and is recorded. Run it with fakes::ServerThread.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/http/server.hpp"

namespace s3_test {

namespace rt = ornil::rt;
namespace asio = boost::asio;

struct ScriptedAnswer {
  int status = 200;
  std::string body;
  bool cut = false;                    // the connection drops after the head
  std::chrono::milliseconds delay{0};  // before answering
  std::size_t mebibytes = 0;           // a chunked body of this many MiB instead of `body`

  static ScriptedAnswer plain(int status, std::string body = {}) {
    ScriptedAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
  }
  // An S3 error answer.
  static ScriptedAnswer error(int status, std::string code) {
    return ScriptedAnswer::plain(status,
                                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code +
                                     "</Code><Message>scripted " + code +
                                     "</Message><Resource>/b</Resource><RequestId>r1</RequestId></Error>");
  }
  static ScriptedAnswer dropped() {
    ScriptedAnswer answer;
    answer.cut = true;
    return answer;
  }
  // 200 with a body one MiB past the client's 64 MiB bound, sent a MiB at a time.
  static ScriptedAnswer oversized() {
    ScriptedAnswer answer;
    answer.mebibytes = 65;
    return answer;
  }
  static ScriptedAnswer late(std::chrono::milliseconds delay) {
    ScriptedAnswer answer;
    answer.delay = delay;
    return answer;
  }
};

struct SeenRequest {
  std::string method;
  std::string target;
  rt::Headers headers;
  std::string body;
};

class ScriptedS3Server {
 public:
  explicit ScriptedS3Server(asio::any_io_executor executor) : server_(executor) {
    for (const char* method : {"GET", "PUT", "HEAD", "DELETE"})
      for (const char* pattern : {"/{bucket}", "/{bucket}/{key}"})
        server_.route_stream(method, pattern, [this](const rt::HttpServerRequest& r, rt::ResponseWriter& w) {
          return answer(r, w);
        });
  }
  void start() { port_ = server_.start(); }
  asio::awaitable<void> stop() { return server_.stop(std::chrono::milliseconds(100)); }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

  void push(ScriptedAnswer answer) {
    std::lock_guard guard(mutex_);
    script_.push_back(std::move(answer));
  }
  std::vector<SeenRequest> requests() const {
    std::lock_guard guard(mutex_);
    return seen_;
  }
  // "METHOD target" of each request, in order.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const SeenRequest& r : requests())
      out.push_back(r.method + " " + r.target.substr(0, r.target.find('?')));
    return out;
  }

 private:
  // Plain functions: GCC 12 miscompiles braced lists of string literals inside coroutines.
  static rt::Headers xml_headers(bool with_body) {
    rt::Headers headers;
    if (with_body) headers.set("Content-Type", "application/xml");
    return headers;
  }
  ScriptedAnswer take(const rt::HttpServerRequest& request) {
    std::lock_guard guard(mutex_);
    seen_.push_back({request.method, request.target, request.headers, request.body});
    if (script_.empty()) throw std::runtime_error("no scripted answer left for " + request.target);
    ScriptedAnswer next = std::move(script_.front());
    script_.pop_front();
    return next;
  }

  asio::awaitable<void> answer(const rt::HttpServerRequest& request, rt::ResponseWriter& writer) {
    const ScriptedAnswer next = take(request);
    if (next.delay.count() > 0) {
      auto executor = co_await asio::this_coro::executor;
      asio::steady_timer timer(executor, next.delay);
      co_await timer.async_wait(asio::use_awaitable);
    }
    if (next.cut) {
      co_await writer.start(200, xml_headers(true));
      throw std::runtime_error("cut");  // the server drops the stream
    }
    if (next.mebibytes > 0) {
      co_await writer.start(next.status, xml_headers(true));
      const std::string mebibyte(1024 * 1024, 'x');
      for (std::size_t sent = 0; sent < next.mebibytes; ++sent) co_await writer.write(mebibyte);
      co_await writer.finish();
      co_return;
    }
    const std::string body = request.method == "HEAD" ? std::string() : next.body;
    co_await writer.reply(next.status, xml_headers(!body.empty()), body);
  }

  rt::HttpServer server_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::deque<ScriptedAnswer> script_;
  std::vector<SeenRequest> seen_;
};

}  // namespace s3_test
