// An address where nothing answers, for the tests of what a client does when it cannot connect.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <stdexcept>
#include <string>

namespace ornil::testing {

// "http://127.0.0.1:PORT" of a loopback port that refuses every connection for the rest of the
// test process: it stays bound, without SO_REUSEADDR and never listening, so no other process can
// take it meanwhile, as it could a port that was merely free when chosen. Each call holds one
// descriptor until the process ends.
inline std::string closed_port_url() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("cannot bind a loopback port");
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

}  // namespace ornil::testing
