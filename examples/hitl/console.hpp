// Where the demo meets its operator: the lines it prints and the lines the operator types.
//
// Every line goes to one output stream, standard output unless replaced, and is flushed at once
// (standard output may be a pipe that a program reads as the dialogue goes). The operator's lines
// come from a line source, standard input unless replaced; it is read on a worker thread, so the
// loop goes on serving the approval API and running the agent while the operator thinks. Tests
// put a stream and a source of their own in place with ScopedConsole. Printing belongs to the
// loop thread; only the line source runs elsewhere.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "runtime/async/awaitable.hpp"

namespace ornil_agents::examples::hitl_demo {

// One line without its line end; EOFError "EOF when reading a line" once the input has ended.
// Called on a worker thread.
using LineSource = std::function<std::string()>;

// Writes `text` and a line end, flushed.
void print_line(std::string_view text = {});

// Writes `prompt` (flushed, no line end) and reads the operator's next line off the loop.
ornil::rt::Awaitable<std::string> read_operator_line(std::string prompt);

// The next line of standard input: the default line source.
std::string read_standard_input_line();

// Puts a stream and a line source in place of standard output and input until it is destroyed.
class ScopedConsole {
 public:
  ScopedConsole(std::ostream& output, LineSource lines);
  ~ScopedConsole();
  ScopedConsole(const ScopedConsole&) = delete;
  ScopedConsole& operator=(const ScopedConsole&) = delete;

 private:
  std::ostream* saved_output_;
  LineSource saved_lines_;
};

}  // namespace ornil_agents::examples::hitl_demo
