// How demo_client shows a streamed task to the person watching it: the answer inline as its chunks
// arrive, every status and every other event on a line of its own.
//
//   TaskPrinter printer(std::cout);
//   while (auto reply = co_await events.next()) printer.print(*reply);
//   printer.finish();
//
//   [working] Processing with tools: get_weather
//   [working] Completed get_weather
//   It is sunny and 22°C in Paris right now.
//   [completed] Task completed successfully.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/a2a/client/a2a_client.hpp"

namespace demo {

class TaskPrinter {
 public:
  explicit TaskPrinter(std::ostream& out) : out_(out) {}

  // A status: "[state] text" ("[state]" without a message); a message: "[message] text"; an error
  // reply: "[error] message"; an artifact that is not the answer: "[artifact NAME] text". The
  // answer's chunks ("streaming_response", or "final_response" sent whole) go on one line, written
  // as they come; the streamed answer sent again whole after its chunks (as a new artifact, or as
  // the closing chunk) is not written again. The server's texts go out with their control
  // characters shown escaped and every line after a text's first quoted (rt::terminal_block), so
  // that none passes for one of these lines; an artifact's name, one line by nature, with its line
  // breaks escaped too (rt::terminal_line).
  void print(const ornil::a2a::SendStreamingMessageResponse& reply);
  // Ends the answer's line when one is open.
  void finish();

  // The state of the last status or task seen; none before the first.
  const std::optional<ornil::a2a::TaskState>& last_state() const noexcept { return last_state_; }

 private:
  void line(const std::string& text);
  void answer_chunk(const ornil::a2a::TaskArtifactUpdateEvent& update, const std::string& text);

  // The answer written so far, known by its size and a hash of its bytes (FNV-1a) rather than
  // kept whole, so that an answer a server never ends costs the client no memory.
  struct AnswerDigest {
    std::size_t size = 0;
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    void add(std::string_view bytes);
    bool operator==(const AnswerDigest&) const = default;
  };

  std::ostream& out_;
  AnswerDigest answer_;       // the answer as written so far
  bool answer_open_ = false;  // the answer's line is not ended yet
  std::optional<ornil::a2a::TaskState> last_state_;
};

}  // namespace demo
