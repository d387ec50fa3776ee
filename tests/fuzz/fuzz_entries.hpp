// The entry points of the fuzz targets: each feeds one input to a parser of outside input and checks
// what must hold whatever the input is. A libFuzzer target calls one of them per input; the replay
// test calls them on every file of the corpus, so a saved input keeps being checked without a fuzzer.
//
// Refusing an input is fine: what these report is a broken rule, as a BrokenRule exception (an
// uncaught one is a crash under the fuzzer, a failed test in the replay). Crashes and sanitizer
// reports are the fuzzer's own findings.
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ornil::fuzz {

class BrokenRule : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

struct Entry {
  std::string_view name;  // also its corpus folder: tests/fuzz/corpus/<name>/
  void (*run)(std::string_view input);
};

// The entries and what each checks:
//   json          JSON text: what the wire reading accepts writes back as strict JSON and reads again
//                 (unbounded) as the same value; it refuses beyond the host reading only a number
//                 past a double's range, which strict JSON cannot write, and what its memory bound
//                 refuses.
//   sse           a server-sent event stream: the same events however the stream is cut, none past
//                 the size limit.
//   sse_reader    the same stream as SseReader takes it, chunk by chunk through SseEventBuffer: the
//                 events the parser gives for the whole stream, and nothing after the end or the
//                 failure; the events waiting at once are at most max_waiting() and hold at most a
//                 slice besides the first one's data and id, each id's text counted once.
//   http_request  the bytes of an HTTP request as the server reads them: refused with a status, or
//                 read within the limits, and read the same however they arrive.
//   http_response the bytes of an HTTP response as the client reads them: read the same however
//                 they arrive; what is read is framed as the bytes say (the body a chunked body or
//                 Content-Length gives, decoded apart from the parser), with no bare LF in its
//                 framing, its head, chunk extensions and trailer within the header limit together,
//                 no trailer field among its headers, and a body within the client's bound.
//   a2a_request   an A2A request body: an error reply strict JSON can write, or a request whose form
//                 as the client writes it reads back and writes again the same.
//   mcp_lines     newline-delimited JSON-RPC as the stdio transport reads it: the same messages and
//                 problems however the stream is cut; each message written back reads as itself.
//   tool_schema   a JSON array [schema, arguments] (arguments may be left out: none given): a peer's
//                 tool schema converted as the MCP client converts an inputSchema (but under bounds
//                 well below the defaults), then a model's argument object checked against it. The
//                 conversion takes the schema or refuses it with an ordinary error; the check
//                 takes the arguments or refuses them with a ValueError, whose text is within
//                 max_error_text and the tail saying how many errors it leaves out (a
//                 ValidationError), or quotes the peer's texts only as excerpts (another). Every
//                 "pattern" in the schema that TextPattern::refusal() refuses, the constructor
//                 refuses in the same words. A check whose work goes unpaid shows as a time-out.
std::span<const Entry> entries();
// The entry of that name; std::out_of_range when there is none.
const Entry& entry(std::string_view name);

}  // namespace ornil::fuzz
