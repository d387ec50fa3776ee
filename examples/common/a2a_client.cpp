/*
 * Finds a remote agent's card, judges whether a reply or a stream ended in a completed task, and
 * renders replies as terminal text or JSON. discover records why a card could not be read instead
 * of throwing; first_card then throws that reason when no card came. For streams,
 * print_content_lines hands each chunk to ContentLines before StreamOutcome, so what arrived is on
 * screen before a failed outcome is thrown at the end.
 */
#include "examples/common/a2a_client.hpp"

#include <optional>

#include <CLI/CLI.hpp>

#include "ornil_agents/agent/base_agent.hpp"
#include "ornil_agents/schema/agent.hpp"
#include "platform/a2a/client/a2a_client.hpp"
#include "runtime/http/types.hpp"
#include "runtime/http/url.hpp"
#include "runtime/text/terminal_text.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil_agents::examples::common {

namespace rt = ornil::rt;
namespace a2a = ornil::a2a;

namespace {

// A missing key and a null both give "", so callers can compare the result without checking for
// presence first.
std::string text_of(const rt::Map& map, std::string_view key) {
  const rt::Value* value = map.find(key);
  if (value == nullptr || value->is_null()) return "";
  return value->is_text() ? value->as_text() : value->str();
}

bool is_error_response(const rt::Map& reply) { return text_of(reply, "status") == "error"; }

constexpr std::string_view NOT_ANSWERED = "is its server running?";

// Whether nothing answered at the card's address: no connection, where an answer this side cannot
// read (RemoteProtocolError) or one that came late (TimeoutError) means a server is there, and so
// does a connection that failed at the place a redirect pointed to (its error has that as cause).
bool nothing_answered(const a2a::AgentCardRead& read) {
  if (read.status != 0 || read.failure != a2a::AgentCardRead::Failure::request) return false;
  try {
    // Rethrowing exposes the stored error's type. Handlers are tried in order, so a
    // RemoteProtocolError is settled before the ConnectionError handler is considered.
    std::rethrow_exception(read.error);
  } catch (const rt::RemoteProtocolError&) {
    return false;
  } catch (const rt::ConnectionError& e) {
    return !e.cause();
  } catch (...) {
    return false;  // an ordinary error (the read raises cancellation), of another kind
  }
}

// Why a card was not read, for "no agent card at <url>: <why>": the card's address and its error,
// as a2a_send says them, or the question for an address where nothing answered.
std::string unread_card(const a2a::AgentCardRead& read) {
  // The empty text is a signal: raise_no_card puts NOT_ANSWERED in its place.
  if (nothing_answered(read)) return "";
  return rt::terminal_block(rt::url_for_logs(read.card_url) + ": " + rt::error_text(read.error));
}

}  // namespace

std::string local_url(std::uint16_t port) { return "http://localhost:" + std::to_string(port); }

void add_url_option(CLI::App& app, std::string& url) {
  app.add_option("--url", url, "the address the server's agent card is discovered at")->capture_default_str();
}

Discovery discover(const std::string& url) {
  schema::A2AClientConfig config;
  config.discovery_urls = std::vector<std::string>{url};
  Discovery discovery{url, {}, ""};
  // Taken by non-const reference so the card can be moved out. A later failed read overwrites the
  // failure text of an earlier one.
  for (a2a::AgentCardRead& read : agent::BaseAgent::read_agent_cards(config)) {
    if (read.card)
      discovery.cards.push_back(std::move(*read.card));
    else
      discovery.failure = unread_card(read);
  }
  return discovery;
}

// The reference points into discovery, which must outlive its use. raise_no_card throws, so
// front() is not reached on an empty list.
const a2a::AgentCard& first_card(const Discovery& discovery) {
  if (discovery.cards.empty()) raise_no_card(discovery);
  return discovery.cards.front();
}

void raise_no_card(const Discovery& discovery) {
  throw rt::RuntimeError("no agent card at " + discovery.url + ": " +
                         (discovery.failure.empty() ? std::string(NOT_ANSWERED) : discovery.failure));
}

void require_completed(const rt::Map& reply) {
  // Checked before the state so that the error reply's own content becomes the message.
  if (is_error_response(reply)) throw rt::RuntimeError("the exchange failed: " + chunk_content(reply));
  const std::string state = text_of(reply, "task_state");
  if (state != "completed")
    throw rt::RuntimeError("the remote task ended " + (state.empty() ? "unknown" : rt::terminal_line(state)));
}

void StreamOutcome::note(const rt::Map& chunk) {
  // The first failure is kept; later chunks change nothing.
  if (!failure_.empty()) return;
  if (is_error_response(chunk)) {
    failure_ = "the exchange failed: " + chunk_content(chunk);
    return;
  }
  const std::string state = text_of(chunk, "task_state");
  if (state == "completed") reached_completed_ = true;
  // Overwritten by each chunk that gets here, unlike reached_completed_, which stays set: a final
  // "working" chunk gives true, and a non-final one after it gives false again.
  ended_on_answer_ = state == "working" && chunk.get("final", false).truthy();
}

void StreamOutcome::require_completed() const {
  if (!failure_.empty()) throw rt::RuntimeError(failure_);
  if (!completed()) throw rt::RuntimeError("the stream ended before the task completed");
}

rt::Awaitable<void> print_content_lines(rt::AsyncStream<rt::Map> chunks, std::ostream& out) {
  StreamOutcome outcome;
  ContentLines lines(out);
  while (std::optional<rt::Map> chunk = co_await chunks.next()) {
    lines.print(*chunk);
    outcome.note(*chunk);
  }
  // Closes an open token line before require_completed can throw.
  lines.end();
  outcome.require_completed();
}

bool is_token_chunk(const rt::Map& chunk) {
  const rt::Value* metadata = chunk.find("metadata");
  return metadata != nullptr && metadata->is_map() && metadata->as_map().get("kind").str() == "token";
}

std::string chunk_content(const rt::Map& chunk) { return rt::terminal_block(text_of(chunk, "content")); }

// Token chunks join on one line, flushed as they come: tokens "Sun" and "ny", then a whole chunk
// "Done", print "Sunny" and "Done" on two lines.
void ContentLines::print(const rt::Map& chunk) {
  if (is_token_chunk(chunk)) {
    out_ << chunk_content(chunk) << std::flush;
    in_tokens_ = true;
    return;
  }
  end();
  out_ << chunk_content(chunk) << "\n" << std::flush;
}

void ContentLines::end() {
  // Without this check, each whole chunk would be preceded by a blank line, since print calls end
  // every time.
  if (!in_tokens_) return;
  out_ << "\n" << std::flush;
  in_tokens_ = false;
}

std::string raw_response_json(const rt::Map& reply) {
  rt::JsonDumpOptions options;
  options.indent = 4;
  options.default_fn = rt::json_default_str;
  return rt::dump_json(rt::Value(reply), options);
}

std::string pretty_chunk(const rt::Map& chunk) {
  rt::JsonDumpOptions options;
  options.indent = 2;
  // Sorted keys make the output independent of the order in which the map was filled.
  options.sort_keys = true;
  options.ensure_ascii = false;
  options.default_fn = rt::json_default_str;
  return rt::dump_json(rt::Value(chunk), options);
}

}  // namespace ornil_agents::examples::common
