/*
 * Gives an executor one view of its request: the constructor writes the given ids into the
 * message, so both name the same task, and the readers take absent params as nothing to tell.
 */
#include "platform/a2a/server/request_context.hpp"

#include "platform/a2a/utils/parts.hpp"

namespace ornil::a2a {

RequestContext::RequestContext(std::optional<MessageSendParams> params, std::optional<std::string> task_id,
                               std::optional<std::string> context_id, std::optional<Task> current_task)
    : params_(std::move(params)),
      task_id_(std::move(task_id)),
      context_id_(std::move(context_id)),
      current_task_(std::move(current_task)) {
  if (!params_) return;
  if (task_id_) params_->message.task_id = task_id_;
  if (context_id_) params_->message.context_id = context_id_;
}

const rt::Map* RequestContext::metadata() const noexcept {
  return params_ && params_->metadata ? &*params_->metadata : nullptr;
}

std::string RequestContext::get_user_input(std::string_view delimiter) const {
  if (!params_) return {};
  std::string out;
  bool first = true;
  for (const std::string& text : get_text_parts(params_->message.parts)) {
    // A flag, not a test of `out` being empty: an empty first text still gets its delimiter, so ""
    // and "a" give "\na".
    if (!first) out += delimiter;
    out += text;
    first = false;
  }
  return out;
}

}  // namespace ornil::a2a
