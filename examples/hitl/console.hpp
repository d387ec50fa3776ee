// Where the demo meets its operator: the lines it prints and the lines the operator types.
//
// Every line goes to one output stream, standard output unless replaced, and is flushed at once
// (standard output may be a pipe that a program reads as the dialogue goes). The operator's lines
// come from a line source awaited on the loop, so the loop goes on serving the approval API and
// running the agent while the operator thinks: standard input while a StandardInput lives, a
// source of the test's own while a ScopedConsole does. One read runs at a time; a read that its
// caller stopped waiting for goes on, and the line it brings is the next read's, so a typed line
// is never lost. Printing and reading belong to the loop thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "runtime/async/awaitable.hpp"
#include "runtime/async/sync.hpp"

namespace ornil::rt {
class StdinLineReader;
}

namespace ornil_agents::examples::hitl_demo {

// One line without its line end; EOFError "EOF when reading a line" once the input has ended.
using LineSource = std::function<ornil::rt::Awaitable<std::string>()>;

// Writes `text` and a line end, flushed, its control characters shown escaped (rt::terminal_text):
// the lines hold the model's arguments and answers, tool names and texts other callers of the API
// posted.
void print_line(std::string_view text = {});

// Writes `prompt` (flushed, no line end) and gives the operator's next line. When the caller is
// cancelled, the read goes on for the next caller.
ornil::rt::Awaitable<std::string> read_operator_line(std::string prompt);
// The same, or none when `interrupt` is set before a line comes (at once when it already is); the
// read then goes on for the next caller.
ornil::rt::Awaitable<std::optional<std::string>> read_operator_line(std::string prompt,
                                                                    ornil::rt::Event& interrupt);

// Puts a stream and a line source in place of the current ones until it is destroyed. A read still
// going on is left to finish unseen.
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

// Standard output and the lines of standard input while it lives, read on the loop of
// `executor`. That loop must outlive the reader: make this inside the loop's main coroutine.
class StandardInput {
 public:
  explicit StandardInput(boost::asio::any_io_executor executor);
  ~StandardInput();

 private:
  std::shared_ptr<ornil::rt::StdinLineReader> reader_;  // a read going on holds it too
  std::unique_ptr<ScopedConsole> console_;
};

}  // namespace ornil_agents::examples::hitl_demo
