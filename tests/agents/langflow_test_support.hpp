// What the Langflow tests share: a fixture with a fake Langflow server and the log lines, the text of an
// expected error, an address nobody listens on, and reading a stream to its end.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "runtime/async/awaitable.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/stream.hpp"
#include "runtime/log/logging.hpp"
#include "tests/fakes/fake_langflow_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/support/closed_port.hpp"
#include "tests/support/log_capture.hpp"

namespace ornil_agents::testing {

// A fake Langflow server, and what `logger` logs; the tests' key must stay out of every line.
class LangflowFixture : public ::testing::Test {
 protected:
  LangflowFixture(ornil::rt::logging::Logger& logger, std::string key)
      : capture(logger), key_(std::move(key)) {}

  // The lines logged at `level` (all by default), each checked not to hold the key.
  std::vector<std::string> logged(int level = ornil::rt::logging::NOTSET) {
    for (const auto& line : capture.messages()) EXPECT_EQ(line.find(key_), std::string::npos) << line;
    return capture.messages(level);
  }

  ornil::fakes::ServerThread<ornil::fakes::FakeLangflowServer> fake;
  ornil::testing::LogCapture capture;

 private:
  std::string key_;
};

// Runs `f`, which must raise E; gives the error's text ("" and a failure when it does not).
template <class E, class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "another error: " << e.what();
    return {};
  }
  ADD_FAILURE() << "no error";
  return {};
}

using ornil::testing::closed_port_url;

template <class T>
ornil::rt::Awaitable<std::vector<T>> collect(ornil::rt::AsyncStream<T> stream) {
  std::vector<T> out;
  while (auto item = co_await stream.next()) out.push_back(std::move(*item));
  co_return out;
}

// Every item of the stream, on a loop of this thread's own.
template <class T>
std::vector<T> read_all(ornil::rt::AsyncStream<T> stream) {
  return ornil::rt::run(collect(std::move(stream)));
}

}  // namespace ornil_agents::testing
