// What the example A2A clients share: the --url option, discovery at that one address, the first
// card, the checks that tell a completed exchange from a failed one, and the printed forms of
// replies and chunks.
//
//   std::string url = local_url(8001);
//   add_url_option(app, url);                        // --url, default "http://localhost:8001"
//   ...
//   Discovery discovery = discover(url);
//   const a2a::AgentCard& card = first_card(discovery);   // none: RuntimeError naming url and why
//   rt::Map reply = agent->send_to_agent(card, QUERY);
//   ... print it ...
//   require_completed(reply);                        // RuntimeError unless the task completed
//
//   auto chunks = agent->astream_to_agent(card, rt::Value(QUERY));
//   co_await print_content_lines(std::move(chunks), std::cout);   // RuntimeError unless completed
//
// A client prints what the exchange gave in every case, then ends with the failure (its one line
// and exit 1, program.hpp) when the exchange did not complete: no card, the connector's error
// response, a remote task that ended otherwise than completed. Every text a server sent is printed
// with its control characters shown escaped and each line after its first quoted
// (rt::terminal_block), so that no line of the server's passes for one of the client's: the forms
// below do it, and a client printing a server's text of its own (an error, a card's description,
// an answer) does it too; a field that is one line by nature (a card's or a skill's name, a task's
// state) is shown with its line breaks escaped as well (rt::terminal_line), so that no line it is
// printed on can be followed by one of the server's making.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/a2a/types/agent_card.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/async/stream.hpp"
#include "runtime/value/value.hpp"

namespace CLI {
class App;
}

namespace ornil_agents::examples::common {

// "http://localhost:<port>": a client's default discovery address.
std::string local_url(std::uint16_t port);

// --url URL: the address the client discovers its server at (default `url` as given).
void add_url_option(CLI::App& app, std::string& url);

// What discovery found at the one address: its card, or why it gave none.
struct Discovery {
  std::string url;
  std::vector<ornil::a2a::AgentCard> cards;  // the card read, or none
  std::string failure;  // why none was read, its lines quoted; empty when nothing answered
};

// Discovery at the one address (A2AClientConfig{discovery_urls = {url}}), which logs a failure.
// A redirect is followed, as discovery's defaults have it; when the place it points to gives no
// card, the failure says so and names the redirect.
Discovery discover(const std::string& url);

// The first card; raise_no_card for none.
const ornil::a2a::AgentCard& first_card(const Discovery& discovery);

// RuntimeError "no agent card at <url>: <why>": "is its server running?" when nothing answered
// there, else the card's address and what came of reading it, as discovery logged it (an error
// status, a body that is no card, a failure where a redirect pointed, naming the redirect), each
// line after its first quoted.
[[noreturn]] void raise_no_card(const Discovery& discovery);

// RuntimeError unless a folded reply is a completed task's: the connector's error response gives
// "the exchange failed: <content>" (as chunk_content shows it), another state "the remote task
// ended <state>".
void require_completed(const ornil::rt::Map& reply);

// Follows a stream's chunks: completed when no chunk was the connector's error response and the
// remote task reached the completed state, or the stream ended on the last chunk of a streamed
// answer ("working" and final: the status that then closes the task yields no chunk).
class StreamOutcome {
 public:
  void note(const ornil::rt::Map& chunk);
  bool completed() const noexcept { return failure_.empty() && (reached_completed_ || ended_on_answer_); }
  // RuntimeError as require_completed gives it, or "the stream ended before the task completed".
  void require_completed() const;

 private:
  std::string failure_;
  bool reached_completed_ = false;
  bool ended_on_answer_ = false;  // the last chunk so far is a streamed answer's last
};

// A chunk's content printed one line per chunk; the pieces of a token-streamed answer (metadata
// "kind" "token") inline as they come, their line ended by the next other chunk or by end().
class ContentLines {
 public:
  explicit ContentLines(std::ostream& out) : out_(out) {}
  void print(const ornil::rt::Map& chunk);
  void end();

 private:
  std::ostream& out_;
  bool in_tokens_ = false;
};

// Prints every chunk of a stream through ContentLines, to the stream's end; then raises as
// StreamOutcome::require_completed.
ornil::rt::Awaitable<void> print_content_lines(ornil::rt::AsyncStream<ornil::rt::Map> chunks,
                                               std::ostream& out);

// Whether a chunk is a piece of a token-streamed answer.
bool is_token_chunk(const ornil::rt::Map& chunk);
// A chunk's "content" as a client prints it (rt::terminal_block); the empty text when absent.
std::string chunk_content(const ornil::rt::Map& chunk);

// A reply as the clients log it after "Raw response: \n\n": JSON, four spaces per level, the
// reply's key order, non-ASCII characters escaped.
std::string raw_response_json(const ornil::rt::Map& reply);
// A chunk printed whole: indented JSON with sorted keys, text as it is (but for the control
// characters and line separators, which the JSON writer escapes), any other value by its text form.
std::string pretty_chunk(const ornil::rt::Map& chunk);

}  // namespace ornil_agents::examples::common
