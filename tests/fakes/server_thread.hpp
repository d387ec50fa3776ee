// Runs a fake server on a loop of its own thread, so that a test can call it from code that runs
// its own loop (rt::run) on the test's thread:
//
//   ServerThread<FakeModelServer> fake;
//   fake->push(ScriptedReply::text("Hello!"));
//   LMOutput out = rt::run(invoker->invoke(...));   // talks to fake->base_url()
//
// The server's queue and records are safe to use from the test's thread; everything else about the
// server belongs to its loop.
#pragma once

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace ornil::fakes {

template <class Server>
class ServerThread {
 public:
  ServerThread() : work_(boost::asio::make_work_guard(io_)), server_(io_.get_executor()) {
    server_.start();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ServerThread() {
    boost::asio::co_spawn(io_, server_.stop(), boost::asio::use_future).wait();
    work_.reset();
    io_.stop();
    thread_.join();
  }
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  Server& operator*() noexcept { return server_; }
  Server* operator->() noexcept { return &server_; }
  const Server& operator*() const noexcept { return server_; }
  const Server* operator->() const noexcept { return &server_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  Server server_;
  std::thread thread_;
};

}  // namespace ornil::fakes
