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

// The most entries a batch may hold; one past it is refused whole, as one INVALID_REQUEST problem,
// before any entry is read. No peer sends batches near it, while a text of millions of tiny entries
// can no longer cost a problem, a message or an answer for each: a text's problems keep at most
// this many texts and ids (a megabyte or two, besides the bytes of string ids), and the loop that
// answers a batch ends in milliseconds.
inline constexpr size_t MAX_BATCH_ENTRIES = 4096;

// A response that arrived but could not be read, known by its id: the request waiting for it will
// get no other answer.
struct LostResponse {
  RequestId id;
  std::string problem;  // why it was skipped
};

// What could be read of the id of a message that was skipped: the id, when it had one readable one
// (an integer, or a string), and whether the message was a response (it had no "method").
struct ReadableId {
  std::optional<RequestId> id;
  bool response = false;
};

// What some received text held: its messages in order, and what had to be skipped.
struct ReceivedMessages {
  std::vector<JsonRpcMessage> messages;
  // For each message, in the same order, the bytes of text it was read from (the entries of a batch
  // share their text's bytes): what a queue of received messages weighs them by.
  std::vector<size_t> message_bytes;
  std::vector<std::string> problems;
  // For each problem, in the same order, the JSON-RPC code a server answers it with: PARSE_ERROR for
  // text that is not JSON, INVALID_REQUEST for the rest.
  std::vector<int64_t> problem_codes;
  // For each problem, the id of the refused message when it had a readable one (an integer or a
  // string), which the refusal then carries; none for text that is not JSON (JSON-RPC answers that
  // with a null id) or has no such id.
  std::vector<std::optional<RequestId>> problem_ids;
  // The responses among the skipped messages whose ids could be read, each with its problem.
  std::vector<LostResponse> lost_responses;
  // The text was refused whole because its JSON would take more memory than text of its size may
  // (rt::JsonTooLargeError, one INVALID_REQUEST problem): an HTTP server answers it 413.
  bool too_large = false;

  bool empty() const noexcept { return messages.empty() && problems.empty(); }
  // The problems for one line of log: the first one's text, and how many more there were.
  std::string problem_summary() const;
  void add_problem(int64_t code, std::string problem, const ReadableId& seen = {});
  // Appends what `other` held, in order.
  void append(ReceivedMessages&& other);
};

// Reads the id of one message from its text without keeping the text, for text that cannot be parsed
// (a line over the limit, text that is not JSON): one pass, in pieces, in constant memory. Only the
// top-level object's own keys count: its "id" (an integer, or a string without escapes; none when
// there are several) and whether it has a "method" (a request or a notification, not a response).
// Text that is cut short counts as a response only when a "result" or "error" key came before the
// cut. A batch gives no id.
class MessageIdScanner {
 public:
  void feed(std::string_view text);
  // What the text fed since the last finish() held; the scanner then starts afresh.
  ReadableId finish();

 private:
  void step(char c);
  void end_string();
  void end_number();
  void close_object();

  enum class Slot : uint8_t { key, colon, value, next };
  enum class Token : uint8_t { none, key, id_text, id_number };
  static constexpr size_t MAX_TOKEN_BYTES = 1024;

  size_t depth_ = 0;  // containers open; 1 inside the top-level object
  Slot slot_ = Slot::key;
  Token token_ = Token::none;
  bool started_ = false;
  bool stopped_ = false;  // not an object, or its end was seen: the rest is not looked at
  bool closed_ = false;
  bool in_string_ = false;
  bool escaped_ = false;
  bool token_spoiled_ = false;  // the token had an escape or was too long to be read
  bool has_method_ = false;
  bool has_outcome_ = false;  // a "result" or an "error" key
  int ids_ = 0;
  std::string token_text_;
  std::string key_;  // the key whose value comes next
  std::optional<RequestId> id_;
};

// The messages in one JSON text: an object is one message, an array a batch of them (which the
// 2025-03-26 revision lets a peer send). Each invalid entry of a batch is one problem; the others are
// kept. Text that is not JSON, JSON too large for its size (read as wire JSON), an empty batch, or
// a batch of more than MAX_BATCH_ENTRIES entries, is one problem.
ReceivedMessages parse_messages(std::string_view json_text);

// One message as a line of newline-delimited JSON: its compact JSON text and "\n".
std::string serialize_line(const JsonRpcMessage& message);

// Splits a byte stream into lines and reads a message batch from each. Lines end at "\n"; a "\r"
// before it is dropped; blank lines are skipped. A line longer than max_line_bytes is dropped as it
// arrives, without being kept, and reported once it ends, with its id when a scan can read it.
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
  MessageIdScanner skipped_id_;  // fed the skipped line as it passes
};

}  // namespace ornil::mcp
