// Reading JSON-RPC messages out of received text: one JSON document (an HTTP body, an SSE event's
// data) or a stream of newline-delimited JSON (stdio). No I/O here: the transports feed what they read.
//
// A peer's bad output never stops reading: text that is not JSON, JSON that is not a JSON-RPC
// message, and a line longer than the limit are each reported as a problem and skipped, and reading
// goes on with what follows. A problem's text says what was wrong, never what the text held, since
// messages carry tool arguments and results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mcp/types/jsonrpc.hpp"

namespace ornil::mcp {

// The longest line the line decoder takes, by default: room for a tool result with a few large
// base64 images, while a peer that never sends a newline cannot make the buffer grow without end.
inline constexpr size_t DEFAULT_MAX_LINE_BYTES = 16 * 1024 * 1024;

// What some received text held: its messages in order, and what had to be skipped.
struct ReceivedMessages {
  std::vector<JsonRpcMessage> messages;
  std::vector<std::string> problems;
  // For each problem, in the same order, the JSON-RPC code a server answers it with: PARSE_ERROR for
  // text that is not JSON, INVALID_REQUEST for the rest.
  std::vector<int64_t> problem_codes;
  // For each problem, the id of the refused message when it had a readable one (an integer or a
  // string), which the refusal then carries; none for text that is not JSON or has no such id.
  std::vector<std::optional<RequestId>> problem_ids;
  // The text was refused whole because its JSON would take more memory than text of its size may
  // (rt::JsonTooLargeError, one INVALID_REQUEST problem): an HTTP server answers it 413.
  bool too_large = false;

  bool empty() const noexcept { return messages.empty() && problems.empty(); }
  void add_problem(int64_t code, std::string problem, std::optional<RequestId> id = std::nullopt) {
    problems.push_back(std::move(problem));
    problem_codes.push_back(code);
    problem_ids.push_back(std::move(id));
  }
};

// The messages in one JSON text: an object is one message, an array a batch of them (which the
// 2025-03-26 revision lets a peer send). Each invalid entry of a batch is one problem; the others are
// kept. Text that is not JSON, JSON too large for its size (read as wire JSON), or an empty batch,
// is one problem.
ReceivedMessages parse_messages(std::string_view json_text);

// One message as a line of newline-delimited JSON: its compact JSON text and "\n".
std::string serialize_line(const JsonRpcMessage& message);

// Splits a byte stream into lines and reads a message batch from each. Lines end at "\n"; a "\r"
// before it is dropped; blank lines are skipped. A line longer than max_line_bytes is dropped as it
// arrives, without being kept, and reported once it ends.
class LineDecoder {
 public:
  explicit LineDecoder(size_t max_line_bytes = DEFAULT_MAX_LINE_BYTES);

  // The messages and problems of every line that the chunk completes.
  ReceivedMessages feed(std::string_view chunk);
  // The stream has ended: what an unterminated last line holds. The decoder is then empty again.
  ReceivedMessages finish();

  // Bytes of the current, unterminated line held so far.
  size_t pending_bytes() const noexcept { return line_.size(); }

 private:
  void end_line(ReceivedMessages& out);

  size_t max_line_bytes_;
  std::string line_;
  // Set while an oversized line is being skipped: the bytes it has had so far.
  size_t skipped_bytes_ = 0;
  bool skipping_ = false;
};

}  // namespace ornil::mcp
