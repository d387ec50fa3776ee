// What every fake's program shares: --host and --port, the server built on a loop of its own,
// announced as "listening on <its base URL>" once it serves, and served until SIGINT or SIGTERM; a
// failure is "<program>: <error>" on standard error and exit status 1.
//
//   int main(int argc, char** argv) {
//     ornil::fakes::FakeProgram program("fake_langflow_server", "Langflow server stand-in");
//     std::string api_key;
//     program.app.add_option("--api-key", api_key, "the x-api-key every request must carry");
//     CLI11_PARSE(program.app, argc, argv);
//     return program.serve<FakeLangflowServer>([&](FakeLangflowServer& server) { ... });
//   }
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "runtime/http/server.hpp"

namespace ornil::fakes {

class FakeProgram {
 public:
  FakeProgram(std::string name, std::string description)
      : app(std::move(description)), name_(std::move(name)) {
    app.add_option("--host", host_, "address to listen on")->capture_default_str();
    app.add_option("--port", port_, "port to listen on (0: any free port)")->capture_default_str();
  }

  // Builds the server (the executor and options first, then `args`), lets `set_up` prepare it,
  // starts it and serves until a signal ends the program.
  template <class Server, class SetUp, class... Args>
  int serve(SetUp set_up, Args&&... args) {
    try {
      boost::asio::io_context io;
      rt::HttpServerOptions options;
      options.host = host_;
      options.port = port_;
      Server server(io.get_executor(), options, std::forward<Args>(args)...);
      set_up(server);
      // Caught from before the announcement: a signal sent once the URL is known stops the loop.
      boost::asio::signal_set signals(io, SIGINT, SIGTERM);
      signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
      server.start();
      std::printf("listening on %s\n", server.base_url().c_str());
      std::fflush(stdout);
      io.run();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", name_.c_str(), e.what());
      return 1;
    }
    return 0;
  }

  CLI::App app;

 private:
  std::string name_;
  std::string host_ = "127.0.0.1";
  std::uint16_t port_ = 0;
};

}  // namespace ornil::fakes
