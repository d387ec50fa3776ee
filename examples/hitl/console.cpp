#include "examples/hitl/console.hpp"

#include <stdio.h>
#include <stdlib.h>

#include <iostream>
#include <utility>

#include "runtime/async/to_thread.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::examples::hitl_demo {

namespace rt = ornil::rt;

namespace {

std::ostream* output = &std::cout;
LineSource lines = read_standard_input_line;

}  // namespace

void print_line(std::string_view text) { *output << text << std::endl; }

rt::Awaitable<std::string> read_operator_line(std::string prompt) {
  *output << prompt << std::flush;
  LineSource source = lines;  // a copy: the worker must not read the slot a test may reset
  co_return co_await rt::to_thread(std::move(source));
}

std::string read_standard_input_line() {
  // C's stdin, not std::cin: std::cin is tied to std::cout and would flush it from this worker
  // thread while the loop thread prints.
  char* buffer = nullptr;
  size_t capacity = 0;
  const ssize_t read = ::getline(&buffer, &capacity, stdin);
  std::string line = read > 0 ? std::string(buffer, static_cast<size_t>(read)) : std::string();
  ::free(buffer);
  if (read < 0) throw rt::EOFError("EOF when reading a line");
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

ScopedConsole::ScopedConsole(std::ostream& replacement, LineSource source)
    : saved_output_(std::exchange(output, &replacement)),
      saved_lines_(std::exchange(lines, std::move(source))) {}

ScopedConsole::~ScopedConsole() {
  output = saved_output_;
  lines = std::move(saved_lines_);
}

}  // namespace ornil_agents::examples::hitl_demo
