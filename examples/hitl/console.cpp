#include "examples/hitl/console.hpp"

#include <cstdint>
#include <iostream>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "runtime/async/gather.hpp"
#include "runtime/async/loop.hpp"
#include "runtime/async/task.hpp"
#include "runtime/os/line_input.hpp"
#include "runtime/text/terminal_text.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::examples::hitl_demo {

namespace rt = ornil::rt;

namespace {

std::ostream* output = &std::cout;
LineSource lines;  // none: no input

// The read going on, on its loop, until a caller takes its line.
struct OngoingRead {
  std::uint64_t loop_id;
  rt::Task<std::string> line;
};
std::optional<OngoingRead> ongoing;

// Holds its own copy of the source: a test may put another one in place meanwhile.
rt::Awaitable<std::string> read_from(LineSource source) {
  if (!source) throw rt::EOFError("EOF when reading a line");
  co_return co_await source();
}

rt::Task<std::string> current_read() {
  if (!ongoing || ongoing->loop_id != rt::current_loop_id())
    ongoing = OngoingRead{rt::current_loop_id(), rt::spawn(read_from(lines))};
  return ongoing->line;
}

// The line of a read that has ended, which the next read will not get again.
std::string take(const rt::Task<std::string>& read) {
  ongoing.reset();
  return read.result();
}

rt::Awaitable<std::string> next_line_of(std::shared_ptr<rt::StdinLineReader> reader) {
  std::optional<std::string> line = co_await reader->read_line();
  if (!line) throw rt::EOFError("EOF when reading a line");
  co_return std::move(*line);
}

}  // namespace

void print_line(std::string_view text) { *output << rt::terminal_text(text) << std::endl; }

rt::Awaitable<std::string> read_operator_line(std::string prompt) {
  *output << prompt << std::flush;
  rt::Task<std::string> read = current_read();
  co_await rt::shield(read);  // a cancelled caller leaves the read to the next one
  co_return take(read);
}

rt::Awaitable<std::optional<std::string>> read_operator_line(std::string prompt, rt::Event& interrupt) {
  *output << prompt << std::flush;
  rt::Task<std::string> read = current_read();
  if (!read.done() && !interrupt.is_set()) {
    rt::Task<void> interrupted = rt::spawn(interrupt.wait());
    std::exception_ptr cancelled;
    try {
      co_await rt::wait_first(read, interrupted);
    } catch (...) {
      cancelled = std::current_exception();  // only the caller's cancellation ends the wait early
    }
    const bool checks = co_await boost::asio::this_coro::throw_if_cancelled();
    co_await boost::asio::this_coro::throw_if_cancelled(false);
    co_await rt::cancel_and_wait(interrupted);
    co_await boost::asio::this_coro::throw_if_cancelled(checks);
    if (cancelled) std::rethrow_exception(cancelled);
  }
  if (!read.done()) co_return std::nullopt;
  co_return take(read);
}

ScopedConsole::ScopedConsole(std::ostream& replacement, LineSource source)
    : saved_output_(std::exchange(output, &replacement)),
      saved_lines_(std::exchange(lines, std::move(source))) {
  ongoing.reset();
}

ScopedConsole::~ScopedConsole() {
  output = saved_output_;
  lines = std::move(saved_lines_);
  ongoing.reset();
}

StandardInput::StandardInput(boost::asio::any_io_executor executor)
    : reader_(std::make_shared<rt::StdinLineReader>(std::move(executor))),
      console_(
          std::make_unique<ScopedConsole>(std::cout, [reader = reader_] { return next_line_of(reader); })) {}

StandardInput::~StandardInput() = default;

}  // namespace ornil_agents::examples::hitl_demo
