#include "examples/common/a2a_client.hpp"

#include <optional>

#include <CLI/CLI.hpp>

#include "ornil_agents/agent/base_agent.hpp"
#include "ornil_agents/schema/agent.hpp"
#include "runtime/text/terminal_text.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil_agents::examples::common {

namespace rt = ornil::rt;
namespace a2a = ornil::a2a;

namespace {

std::string text_of(const rt::Map& map, std::string_view key) {
  const rt::Value* value = map.find(key);
  if (value == nullptr || value->is_null()) return "";
  return value->is_text() ? value->as_text() : value->str();
}

bool is_error_response(const rt::Map& reply) { return text_of(reply, "status") == "error"; }

}  // namespace

std::string local_url(std::uint16_t port) { return "http://localhost:" + std::to_string(port); }

void add_url_option(CLI::App& app, std::string& url) {
  app.add_option("--url", url, "the address the server's agent card is discovered at")->capture_default_str();
}

std::vector<a2a::AgentCard> discover(const std::string& url) {
  schema::A2AClientConfig config;
  config.discovery_urls = std::vector<std::string>{url};
  return agent::BaseAgent::discover_agents(config);
}

const a2a::AgentCard& first_card(const std::vector<a2a::AgentCard>& cards, const std::string& url) {
  if (cards.empty()) throw rt::RuntimeError("no agent card at " + url + ": is its server running?");
  return cards.front();
}

void require_completed(const rt::Map& reply) {
  if (is_error_response(reply)) throw rt::RuntimeError("the exchange failed: " + chunk_content(reply));
  const std::string state = text_of(reply, "task_state");
  if (state != "completed")
    throw rt::RuntimeError("the remote task ended " + (state.empty() ? "unknown" : rt::terminal_line(state)));
}

void StreamOutcome::note(const rt::Map& chunk) {
  if (!failure_.empty()) return;
  if (is_error_response(chunk)) {
    failure_ = "the exchange failed: " + chunk_content(chunk);
    return;
  }
  const std::string state = text_of(chunk, "task_state");
  if (state == "completed") reached_completed_ = true;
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
  lines.end();
  outcome.require_completed();
}

bool is_token_chunk(const rt::Map& chunk) {
  const rt::Value* metadata = chunk.find("metadata");
  return metadata != nullptr && metadata->is_map() && metadata->as_map().get("kind").str() == "token";
}

std::string chunk_content(const rt::Map& chunk) { return rt::terminal_block(text_of(chunk, "content")); }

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
  options.sort_keys = true;
  options.ensure_ascii = false;
  options.default_fn = rt::json_default_str;
  return rt::terminal_text(rt::dump_json(rt::Value(chunk), options));
}

}  // namespace ornil_agents::examples::common
