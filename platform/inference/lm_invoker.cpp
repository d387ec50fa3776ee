/*
 * Runs a model call under a timeout with retries, and turns each failure into an error text with
 * secrets masked. invoke calls attempt until it succeeds, fails for good or runs out of retries;
 * is_retryable judges the raw exception and to_model_error words it. Text streamed through
 * StreamSink ends the retrying, since a second attempt would send the listener the same text
 * again. redact_secret does the masking, and also finds a secret that is written with JSON escapes
 * or cut short by an excerpt.
 */
#include "platform/inference/lm_invoker.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "platform/inference/wire_format.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/http/types.hpp"
#include "runtime/http/url.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/text_form.hpp"

namespace ornil_inference {

namespace rt = ornil::rt;
namespace lc = ornil::lc;

namespace {

rt::logging::Logger& invoker_log() {
  static rt::logging::Logger& log = rt::logging::get_logger("ornil_inference.lm_invoker");
  return log;
}

// The model as errors and logs name it: a base URL in it loses its user info (and query values).
std::string shown_model(const ModelId& model) { return rt::url_for_logs(model.to_string()); }

}  // namespace

ModelError::ModelError(const ModelId& model, std::string reason, int status, std::exception_ptr cause)
    : ModelError(shown_model(model), std::move(reason), status, std::move(cause)) {}

// Takes the model's name in its shown form, so that redacted() can rebuild an error without a
// ModelId. The reason is used twice, in the message and in reason_, and so is not moved.
ModelError::ModelError(std::string_view shown_model, std::string reason, int status, std::exception_ptr cause)
    : RuntimeError("Model '" + std::string(shown_model) + "': " + rt::utf8::replace_invalid(reason),
                   std::move(cause)),
      model_(shown_model),
      status_(status),
      reason_(rt::utf8::replace_invalid(reason)) {}

ModelError ModelError::redacted(const std::function<std::string(std::string)>& redact) const {
  // The cause is left out because its own message has not been through redact.
  return ModelError(redact(model_), redact(reason_), status_, nullptr);
}

rt::Awaitable<void> StreamSink::text(std::string chunk) {
  // An empty chunk does not count as emitted, so the call can still be retried after it.
  if (!emitter_ || chunk.empty()) co_return;
  // Set before the await: if emit fails partway, the listener may already have the chunk.
  emitted_ = true;
  co_await emitter_->emit(rt::Value(std::move(chunk)));
}

BaseLMInvoker::BaseLMInvoker(ModelId model_id, std::shared_ptr<const ornil_core::RetryConfig> retry_config,
                             rt::Map default_hyperparameters)
    : model_id_(std::move(model_id)),
      retry_config_(retry_config ? std::move(retry_config) : ornil_core::default_retry_config()),
      default_hyperparameters_(std::move(default_hyperparameters)) {}

void BaseLMInvoker::set_tools(const std::vector<std::shared_ptr<lc::BaseTool>>& tools) {
  // The same tool objects in the same order need no new definitions. An empty list must go on:
  // tools_declared_ is also empty after set_tool_definitions, and returning here would leave those
  // definitions in place.
  if (!tools.empty() && tools == tools_declared_) return;
  std::vector<ToolDefinition> definitions;
  definitions.reserve(tools.size());
  for (const auto& tool : tools) {
    // Thrown before either member is assigned, so the earlier tools stay in force.
    if (!tool) throw rt::ValueError("set_tools: a tool is missing (null)");
    definitions.push_back(ToolDefinition::of(*tool));
  }
  tools_ = std::move(definitions);
  tools_declared_ = tools;
}

void BaseLMInvoker::set_tool_definitions(std::vector<ToolDefinition> definitions) {
  tools_ = std::move(definitions);
  // Forgets the tool objects, so that a later set_tools with the same list rebuilds instead of
  // returning early.
  tools_declared_.clear();
}

rt::Awaitable<LMOutput> BaseLMInvoker::invoke(std::vector<Message> messages,
                                              ornil_core::EventEmitterPtr event_emitter,
                                              rt::Map hyperparameters) {
  rt::Map effective = default_hyperparameters_;
  // A value given for this call replaces the default of the same key; the other defaults stay.
  for (const auto& [key, value] : hyperparameters) effective.set(key, value);

  const ornil_core::RetryConfig& retry = *retry_config_;
  const Conversation conversation = std::make_shared<const std::vector<Message>>(std::move(messages));
  // One sink for all attempts, so that emitted() remembers text sent by an earlier one.
  StreamSink sink(std::move(event_emitter));
  // retry_number counts the retries already made: with max_retries 2 the attempts are numbered 0,
  // 1 and 2, and a failure of the last is thrown.
  for (int64_t retry_number = 0;; ++retry_number) {
    // Carried out of the handler because C++ allows no co_await inside a catch block, and the
    // backoff sleep below is one.
    std::exception_ptr failure;
    try {
      rt::Awaitable<LMOutput> work = attempt(conversation, effective, sink);
      // The timeout bounds each attempt separately, not the whole call with its retries and
      // delays.
      co_return co_await rt::wait_for(std::move(work), retry.timeout);
    } catch (...) {
      failure = rt::current_ordinary_error();
    }
    // Decided on the original exception, since a ModelError no longer tells a connection failure
    // from others.
    const bool again = retry_number < retry.max_retries && !sink.emitted() && is_retryable(failure);
    const auto redactor = [this](std::string text) { return redact(std::move(text)); };
    ModelError error = to_model_error(model_id_, failure, redactor);
    if (timed_out(failure)) error = no_answer_within(model_id_, retry.timeout).redacted(redactor);
    if (!again) throw error;
    const double delay = retry.backoff_delay(retry_number + 1);
    invoker_log().info("Model '%s' call failed (%s); retry %d of %d in %s s", redact(shown_model(model_id_)),
                       error.reason(), retry_number + 1, retry.max_retries, rt::float_repr(delay));
    co_await rt::sleep(delay);
  }
}

std::string BaseLMInvoker::repr() const { return type_name() + "(model_id='" + model_id_.to_string() + "')"; }

ToolDefinition ToolDefinition::of(const lc::BaseTool& tool) {
  return ToolDefinition{tool.name, tool.description, tool.args_schema.json_schema()};
}

ModelError to_model_error(const ModelId& model, const std::exception_ptr& failure,
                          const std::function<std::string(std::string)>& redact) {
  try {
    std::rethrow_exception(failure);
  } catch (const ModelError& error) {
    // Keeps the reason and status but names the model given here, so the prefix is not nested in
    // the text.
    return ModelError(model, error.reason(), error.status()).redacted(redact);
  } catch (const rt::HttpStatusError& error) {
    const std::string url = error.url().empty() ? std::string() : rt::url_for_logs(error.url());
    // The body may be cut by excerpt before redacted sees it, which is why redact_secret must
    // recognise the start of a key in front of a cut mark.
    return ModelError(model,
                      "HTTP " + std::to_string(error.status()) + (url.empty() ? "" : " from " + url) + ": " +
                          (error.detail().empty() ? rt::utf8::excerpt(error.body()) : error.detail()),
                      error.status())
        .redacted(redact);
  } catch (...) {
    return ModelError(model, rt::error_text(failure)).redacted(redact);
  }
}

bool timed_out(const std::exception_ptr& failure) noexcept {
  try {
    std::rethrow_exception(failure);
  } catch (const rt::TimeoutError&) {
    return true;
  } catch (...) {
    return false;
  }
}

ModelError no_answer_within(const ModelId& model, double seconds) {
  return ModelError(model, "no answer within " + rt::float_repr(seconds) + " s");
}

bool is_retryable(const std::exception_ptr& error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const rt::HttpStatusError& e) {
    const int s = e.status();
    // Conditions that may pass by themselves; other statuses, such as 400 or 401, would meet the
    // same refusal again.
    return s == 408 || s == 409 || s == 429 || s >= 500;
  } catch (const rt::ConnectionError&) {
    return true;
  } catch (const rt::TimeoutError&) {
    return true;
  } catch (...) {
    // A ModelError thrown by an attempt also ends here, so it is final.
    return false;
  }
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code point of the \uXXXX escape at `at`, or -1.
long unicode_escape(std::string_view text, std::size_t at) {
  // compare throws if `at` lies beyond the end, so callers must pass a position of at most
  // text.size().
  if (text.compare(at, 2, "\\u") != 0 || at + 6 > text.size()) return -1;
  long value = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hex_digit(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

struct Written {
  char32_t character;
  std::size_t size;
};

// The character written at `at`: as it is, or as a JSON escape ("\/", "\"", "\\", "\uXXXX", a
// surrogate pair of them). A backslash that starts no escape stands for itself.
Written written_character(std::string_view text, std::size_t at) {
  if (text[at] != '\\') {
    const rt::utf8::Decoded decoded = rt::utf8::decode(text, at);
    return {decoded.code_point, decoded.size};
  }
  // A backslash at the very end gets '\0' as its partner, matches no escape and is returned as a
  // single character.
  const char escaped = at + 1 < text.size() ? text[at + 1] : '\0';
  if (escaped == '/' || escaped == '"' || escaped == '\\') return {static_cast<char32_t>(escaped), 2};
  const long unit = unicode_escape(text, at);
  if (unit < 0) return {U'\\', 1};
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    // The first escape was complete, so at + 6 is at most the text's size. For example, D83D
    // followed by DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, in 12 bytes.
    const long low = unicode_escape(text, at + 6);
    if (low >= 0xDC00 && low <= 0xDFFF)
      return {static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)), 12};
  }
  return {static_cast<char32_t>(unit), 6};
}

// How far `secret` is written from `at`, each character as it is or escaped: the bytes it takes
// and how many of the secret's characters they are.
std::pair<std::size_t, std::size_t> written_secret(std::string_view text, std::size_t at,
                                                   const std::u32string& secret) {
  // For the secret "a/b" and the text "a\/b" this gives 4 bytes and 3 characters.
  std::size_t end = at;
  std::size_t matched = 0;
  while (matched < secret.size() && end < text.size()) {
    const Written written = written_character(text, end);
    if (written.character != secret[matched]) break;
    end += written.size;
    ++matched;
  }
  return {end - at, matched};
}

// When an excerpt's cut mark follows `at`, perhaps after the start of an escape it cut off ("\",
// "\u", "\u00"): the bytes before the mark.
std::optional<std::size_t> before_cut_mark(std::string_view text, std::size_t at) {
  std::size_t end = at;
  if (end < text.size() && text[end] == '\\') {
    ++end;
    if (end < text.size() && text[end] == 'u')
      for (++end; end < text.size() && end < at + 6 && hex_digit(text[end]) >= 0;) ++end;
  }
  if (text.compare(end, rt::utf8::kExcerptCut.size(), rt::utf8::kExcerptCut) != 0) return std::nullopt;
  return end - at;
}

}  // namespace

std::string redact_secret(std::string text, std::string_view secret) {
  // Without this the loop below would read secret[0] of an empty view.
  if (secret.empty()) return text;
  constexpr std::string_view kMask = "***";
  constexpr std::size_t kShortestStart = 4;  // fewer characters tell next to nothing of a key
  std::u32string characters;
  for (std::size_t at = 0; at < secret.size();) {
    const rt::utf8::Decoded decoded = rt::utf8::decode(secret, at);
    characters += decoded.code_point;
    at += decoded.size;
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    // A written secret can start only with its own first byte or with a backslash, so other
    // positions skip the costly comparison.
    if (text[at] == secret[0] || text[at] == '\\') {
      const auto [size, matched] = written_secret(text, at, characters);
      if (matched == characters.size()) {
        out += kMask;
        at += size;
        continue;
      }
      // A start of the key that an excerpt cut short, maybe inside an escape.
      if (const auto rest = before_cut_mark(text, at + size); rest && matched >= kShortestStart) {
        // With the secret "abcdef", "abcd" before a cut mark is masked, while "abc" is left as it
        // is.
        out += kMask;
        // Stops in front of the cut mark, which is then copied, so the reader still sees that the
        // text was shortened.
        at += size + *rest;
        continue;
      }
    }
    out += text[at++];
  }
  return out;
}

}  // namespace ornil_inference
