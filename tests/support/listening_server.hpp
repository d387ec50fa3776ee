// A server program run as a child process that says where it listens: its first line of output is
// "listening on URL" (the stand-ins of tests/fakes, the example MCP servers). Ready once the line
// has come; the child is stopped at destruction as any ChildProcess is.
//
//   ListeningServer names("build/dev/examples/mcp_servers/mcp_name", {"--port", "0"});
//   names.url();   // "http://127.0.0.1:41234/sse"
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"

namespace ornil::testing {

class ListeningServer {
 public:
  ListeningServer(const std::string& program, std::vector<std::string> args, ChildOptions options = {})
      : child_(program, std::move(args), std::move(options)) {
    const std::string line = child_.read_line_within(std::chrono::seconds(30));
    const std::string prefix = "listening on ";
    if (line.rfind(prefix, 0) != 0)
      throw std::runtime_error(program + " said '" + line + "', not where it listens");
    url_ = line.substr(prefix.size());
  }

  const std::string& url() const { return url_; }
  // The port of the URL.
  std::string port() const {
    const size_t colon = url_.rfind(':');
    return url_.substr(colon + 1, url_.find('/', colon) - colon - 1);
  }
  ChildProcess& child() { return child_; }

 private:
  ChildProcess child_;
  std::string url_;
};

}  // namespace ornil::testing
