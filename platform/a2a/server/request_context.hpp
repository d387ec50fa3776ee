// What an agent executor is told about the request it serves: the task and context ids, the
// incoming message, the task as stored before this message, and the send parameters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/a2a/types/params.hpp"
#include "platform/a2a/types/task.hpp"

namespace ornil::a2a {

class RequestContext {
 public:
  // A context for no message (a cancel request) or one made by hand.
  RequestContext() = default;
  // The message's own task and context ids are set to the given ones when those are given.
  RequestContext(std::optional<MessageSendParams> params, std::optional<std::string> task_id,
                 std::optional<std::string> context_id, std::optional<Task> current_task = std::nullopt);

  const std::optional<std::string>& task_id() const noexcept { return task_id_; }
  const std::optional<std::string>& context_id() const noexcept { return context_id_; }
  // The incoming message; null when there is none.
  const Message* message() const noexcept { return params_ ? &params_->message : nullptr; }
  // The task as stored when the request came in; none for a new task.
  const std::optional<Task>& current_task() const noexcept { return current_task_; }
  const std::optional<MessageSendParams>& params() const noexcept { return params_; }
  // The send parameters' metadata; null when there is none.
  const rt::Map* metadata() const noexcept;

  // The texts of the message's text parts joined by the delimiter; empty without a message.
  std::string get_user_input(std::string_view delimiter = "\n") const;

 private:
  std::optional<MessageSendParams> params_;
  std::optional<std::string> task_id_;
  std::optional<std::string> context_id_;
  std::optional<Task> current_task_;
};

}  // namespace ornil::a2a
