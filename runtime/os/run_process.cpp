#include "runtime/os/run_process.hpp"

#include <array>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "runtime/async/task.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/text_form.hpp"

namespace ornil::rt {

namespace {

namespace asio = boost::asio;
using ChildPipe = asio::posix::stream_descriptor;
using PipeOf = ChildPipe& (ChildProcess::*)() noexcept;

// What one pipe gave, up to the limit; the rest is counted out.
struct Capture {
  explicit Capture(std::size_t limit) : limit(limit) {}
  std::size_t limit;
  std::string text;
  bool truncated = false;
  bool stopping = false;  // the child has ended: the reader takes what it has and stops

  void take(std::string_view chunk) {
    const std::size_t room = limit - text.size();
    if (chunk.size() > room) truncated = true;
    text.append(chunk.substr(0, std::min(room, chunk.size())));
  }
};

Awaitable<bool> read_pipe(std::shared_ptr<ChildProcess> child, PipeOf pipe_of,
                          std::shared_ptr<Capture> into) {
  ChildPipe& pipe = ((*child).*pipe_of)();
  std::array<char, 65536> buffer;
  while (!into->stopping) {
    auto [error, n] =
        co_await pipe.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    into->take(std::string_view(buffer.data(), n));
    if (error) break;
  }
  co_return true;
}

// What the pipe still holds once the child has ended, without waiting for more: at most as much
// as a pipe buffers, so a process the child left behind cannot keep this going.
void drain(ChildPipe& pipe, Capture& into) {
  boost::system::error_code error;
  pipe.non_blocking(true, error);
  std::array<char, 65536> buffer;
  for (std::size_t taken = 0; !error && taken < 1024 * 1024;) {
    const std::size_t n = pipe.read_some(asio::buffer(buffer), error);
    into.take(std::string_view(buffer.data(), n));
    taken += n;
  }
}

Awaitable<bool> write_input(std::shared_ptr<ChildProcess> child, std::shared_ptr<const std::string> input) {
  auto [error, written] =
      co_await asio::async_write(child->input(), asio::buffer(*input), asio::as_tuple(asio::use_awaitable));
  (void)error;  // a child that does not read its input has ended or will: its status tells
  (void)written;
  child->close_input();
  co_return true;
}

// Whatever way the run leaves: the helpers stop, and a child still running is killed and reaped.
struct RunGuard {
  std::shared_ptr<ChildProcess> child;
  std::vector<Task<bool>> helpers;
  ~RunGuard() {
    for (Task<bool>& helper : helpers) helper.cancel();
    child->kill();
  }
};

}  // namespace

Awaitable<CompletedProcess> run_process(std::vector<std::string> argv, RunOptions options) {
  ChildOptions child_options{argv, std::move(options.env), options.input.has_value()};
  std::shared_ptr<ChildProcess> child = co_await ChildProcess::start(std::move(child_options));
  auto output = std::make_shared<Capture>(options.max_capture);
  auto errors = std::make_shared<Capture>(options.max_capture);
  RunGuard guard{child, {}};
  guard.helpers.push_back(spawn(read_pipe(child, &ChildProcess::output, output)));
  guard.helpers.push_back(spawn(read_pipe(child, &ChildProcess::errors, errors)));
  if (options.input)
    guard.helpers.push_back(
        spawn(write_input(child, std::make_shared<const std::string>(std::move(*options.input)))));

  const bool exited = co_await child->wait_exit(options.timeout);
  if (!exited) child->kill();
  // The child has ended: the readers stop, and what its pipes still hold is taken.
  output->stopping = errors->stopping = true;
  boost::system::error_code ignored;
  child->output().cancel(ignored);
  child->errors().cancel(ignored);
  co_await guard.helpers[0].wait();
  co_await guard.helpers[1].wait();
  drain(child->output(), *output);
  drain(child->errors(), *errors);
  if (!exited)
    throw TimeoutError("Command '" + argv.front() + "' timed out after " + float_repr(*options.timeout) +
                       " seconds");
  CompletedProcess done;
  done.args = std::move(argv);
  done.status = child->exit_status().value_or(ExitStatus{});
  done.output = std::move(output->text);
  done.errors = std::move(errors->text);
  done.output_truncated = output->truncated;
  done.errors_truncated = errors->truncated;
  co_return done;
}

}  // namespace ornil::rt
