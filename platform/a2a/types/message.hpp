// A message: one turn between a user (the client) and an agent (the server).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/a2a/types/part.hpp"
#include "platform/a2a/types/wire_record.hpp"
#include "runtime/value/enums.hpp"

namespace ornil::a2a {

ORNIL_STRING_ENUM(Role, (agent, "agent"), (user, "user"));

// {"kind": "message", "role", "parts", "messageId", "taskId"?, "contextId"?, "referenceTaskIds"?,
//  "metadata"?, "extensions"?}
struct Message : WireRecord<Message> {
  std::string kind = "message";
  Role role = Role::user;
  std::vector<Part> parts;
  std::string message_id;
  std::optional<std::string> task_id;
  std::optional<std::string> context_id;
  std::optional<std::vector<std::string>> reference_task_ids;
  std::optional<rt::Map> metadata;
  std::optional<std::vector<std::string>> extensions;
  static void describe(rt::FieldTable& f);
};

}  // namespace ornil::a2a
