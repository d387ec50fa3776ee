// A whole exchange folded into one final response, awaited or from blocking code.
#include <cmath>
#include <memory>
#include <string>
#include <variant>

#include "ornil_agents/utils/a2a_connector/exchange.hpp"
#include "ornil_agents/utils/metadata_builders.hpp"
#include "runtime/async/loop.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::utils {

namespace rt = ornil::rt;

namespace a2a_connector {
namespace {

// The fold's state besides the final response itself.
class Fold {
 public:
  // Keeps a reference, so the state must outlive the fold. It is the same state the stream writes:
  // merge reads the flags and artifact index of the response just taken, and finish reads the
  // artifacts gathered over the whole exchange.
  explicit Fold(const ExchangeState& state) : state_(state) {}

  // One response that is not an error.
  void merge(const rt::Map& chunk) {
    const bool terminal = state_.response_terminal;
    // After a terminal update, a response that is not terminal no longer changes the task state or
    // the final flag. With "completed"/true followed by a late artifact chunk saying
    // "working"/false, the result stays "completed"/true; a second terminal update would replace
    // both.
    if (terminal || !terminal_seen_) {
      task_state_ = chunk.get("task_state", "working");
      final_flag_ = chunk.get("final", false);
    }
    terminal_seen_ = terminal_seen_ || terminal;
    merged_ = true;
    // An artifact chunk counts with its whole assembled text, held as the text and its length
    // now and read at the end: copying it on every chunk would cost the square of its length.
    if (state_.response_artifact) {
      // Content is replaced here, not appended, because the state has already joined the
      // artifact's pieces. An artifact whose text is still empty leaves the earlier content
      // standing.
      const std::shared_ptr<std::string>& text = state_.artifacts[*state_.response_artifact].text;
      if (!text->empty()) content_ = AssembledText{text, text->size()};
    } else if (rt::Value content = chunk.get("content", ""); content.truthy()) {
      content_ = std::move(content);
    }
    // These keys follow the latest chunk, defaults included: a chunk without a "task_id" sets it
    // back to empty text. Setting "status" also turns the initial error response into a success.
    result_.set("status", chunk.get("status", "success"));
    result_.set("task_state", task_state_);
    result_.set("task_id", chunk.get("task_id", ""));
    result_.set("context_id", chunk.get("context_id", ""));
    result_.set("final", final_flag_);
    // Tests the chunk's own flag, not final_flag_, which may be held over from an earlier terminal
    // update. Each final chunk replaces the artifacts of the one before it, and a value that is
    // not a list counts as none.
    if (chunk.get("final").truthy()) {
      any_final_ = true;
      const rt::Value artifacts = chunk.get("artifacts");
      final_chunk_artifacts_ = artifacts.is_list() ? artifacts.as_list() : rt::List{};
      result_.set("artifacts", rt::List{});  // its place; filled at the end
    }
    const rt::Value metadata = chunk.get("metadata");
    // Metadata is taken whole from the last chunk that has any. The time is remembered apart from
    // it, since a later chunk's metadata may lack one.
    if (metadata.truthy()) {
      result_.set("metadata", metadata);
      if (metadata.is_map()) {
        const rt::Value time = metadata.get(rt::to_string(MetadataFieldKeys::TIME));
        if (time.is_number() && time.as_double() > 0) last_time_ = time.as_double();
      }
    }
  }

  // Moves the result out, so it can be called once per fold. If nothing was merged, result_ is
  // still the "No response received" error and its content is left alone.
  rt::Map finish() {
    // The cut restores the text as the chunk saw it: if "abc" was held with length 3 and the
    // artifact has since grown to "abcdef", the content is "abc".
    if (const auto* text = std::get_if<AssembledText>(&content_))
      result_.set("content", text->text->substr(0, text->length));
    else if (merged_)
      result_.set("content", std::get<rt::Value>(content_));
    if (any_final_)
      result_.set("artifacts", merge_artifacts_by_id(state_.listed_artifact_infos(), final_chunk_artifacts_));
    // A missing or vanishing cumulative time is the last positive time seen.
    const rt::Value* metadata = result_.find("metadata");
    if (metadata && metadata->is_map() && last_time_) {
      const std::string key(rt::to_string(MetadataFieldKeys::TIME));
      // With times 1.5 and 3.2 seen and a last metadata whose time is 0 or absent, 3.2 is written
      // back. A last time of 2.0 stays, though it is lower.
      const rt::Value time = metadata->as_map().get(key);
      if (!time.is_number() || std::abs(time.as_double()) < A2AConnector::FLOAT_EPSILON)
        metadata->as_map().set(key, *last_time_);
    }
    return std::move(result_);
  }

 private:
  const ExchangeState& state_;
  // Stands as the answer when the stream ends without yielding anything.
  rt::Map result_ = error_response("No response received");
  rt::Value task_state_;
  rt::Value final_flag_;
  // An artifact's text as it stood when its chunk came: appends only extend it.
  struct AssembledText {
    // Shares the string with the state's artifact, so holding it costs no copy; const keeps the
    // fold from changing it.
    std::shared_ptr<const std::string> text;
    std::size_t length = 0;
  };
  // Holds either a chunk's own content or an artifact's text, whichever came last and was not
  // empty.
  std::variant<rt::Value, AssembledText> content_ = rt::Value("");
  bool terminal_seen_ = false;
  bool merged_ = false;
  bool any_final_ = false;
  rt::List final_chunk_artifacts_;
  // Unset until a positive time is seen; finish then leaves the metadata as it came.
  std::optional<double> last_time_;
};

rt::Map as_error_result(const rt::Map& chunk) {
  // Cuts an error down to status, task state and content, so ids and metadata on the chunk are
  // dropped. Content that is not text is rendered as text, and null becomes "Unknown error".
  const rt::Value content = chunk.get("content");
  const rt::Value task_state = chunk.get("task_state", "failed");
  return error_response(content.is_text()   ? content.as_text()
                        : content.is_null() ? "Unknown error"
                                            : content.str(),
                        task_state.is_text() ? task_state.as_text() : "failed");
}

}  // namespace
}  // namespace a2a_connector

rt::Awaitable<rt::Map> A2AConnector::asend_to_agent(ornil::a2a::AgentCard agent_card, rt::Value message) {
  return asend_to_agent(std::move(agent_card), std::move(message), rt::Map{});
}

rt::Awaitable<rt::Map> A2AConnector::asend_to_agent(ornil::a2a::AgentCard agent_card, rt::Value message,
                                                    rt::Map kwargs) {
  // A null observer means that nobody is told of the single responses.
  return asend_to_agent(std::move(agent_card), std::move(message), std::move(kwargs), nullptr);
}

rt::Awaitable<rt::Map> A2AConnector::asend_to_agent(ornil::a2a::AgentCard agent_card, rt::Value message,
                                                    rt::Map kwargs, ResponseObserver on_response) {
  using namespace a2a_connector;
  // Copied before the card is moved into the stream, because the handler below needs it to strip
  // user information from the error text.
  const std::string url = agent_card.url;
  std::string failure;
  try {
    auto state = std::make_shared<ExchangeState>();
    // Makes the stream hand over a closing status that has no content. The fold needs it for the
    // task's end state, final flag and metadata.
    state->yield_closing = true;
    Fold fold(*state);
    rt::AsyncStream<rt::Map> chunks =
        exchange_stream(std::move(agent_card), std::move(message), std::move(kwargs), state);
    // While this loop holds a chunk the stream is suspended at its yield, so the flags in state
    // still describe that chunk. They must be read before the next call to next(), which lets the
    // stream reset them.
    while (std::optional<rt::Map> chunk = co_await chunks.next()) {
      // The closing status is the fold's alone: a caller's stream does not yield it.
      if (on_response && (is_error(*chunk) || !state->response_closing)) on_response(*chunk);
      // The first error ends the exchange, and whatever was merged before it is discarded.
      if (is_error(*chunk)) co_return as_error_result(*chunk);
      fold.merge(*chunk);
    }
    co_return fold.finish();
  } catch (...) {
    // An exception thrown by the observer lands here too. User information is removed before the
    // text reaches either the log or the returned error.
    failure = without_user_info(rt::error_text(rt::current_ordinary_error()), url);
    logger().exception("Error in asend_to_agent: " + failure);
  }
  co_return error_response("Error during message sending: " + failure);
}

// The card is copied into the coroutine's by-value parameter, so the coroutine does not depend on
// the caller's reference. No observer is passed, and failures come back as an error response just
// as in the awaited form.
rt::Map A2AConnector::send_to_agent(const ornil::a2a::AgentCard& agent_card, rt::Value message,
                                    rt::Map kwargs) {
  auto& log = a2a_connector::logger();
  if (!rt::loop_running()) {
    log.info("No running loop, safe to use asyncio.run()");
    return rt::run_blocking(asend_to_agent(agent_card, std::move(message), std::move(kwargs)));
  }
  log.info("Running loop: " + std::to_string(rt::current_loop_id()));
  log.info("There's a running loop, need to handle differently");
  // The calling thread already has a running loop, which cannot run this coroutine while it is
  // blocked here, so the exchange gets a loop of its own.
  return rt::run_on_own_loop(asend_to_agent(agent_card, std::move(message), std::move(kwargs)));
}

}  // namespace ornil_agents::utils
