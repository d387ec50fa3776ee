// The "params" of the A2A methods.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/a2a/types/message.hpp"
#include "platform/a2a/types/push_notification.hpp"
#include "platform/a2a/types/wire_record.hpp"

namespace ornil::a2a {

// {"acceptedOutputModes"?, "historyLength"?, "blocking"?, "pushNotificationConfig"?}
//
// "acceptedOutputModes" may be left out (clients that only ask for blocking do); absent means any.
struct MessageSendConfiguration : WireRecord<MessageSendConfiguration> {
  std::optional<std::vector<std::string>> accepted_output_modes;
  std::optional<int64_t> history_length;
  std::optional<bool> blocking;
  std::optional<PushNotificationConfig> push_notification_config;
  static void describe(rt::FieldTable& f);
};

// message/send and message/stream: {"message", "configuration"?, "metadata"?}
struct MessageSendParams : WireRecord<MessageSendParams> {
  Message message;
  std::optional<MessageSendConfiguration> configuration;
  std::optional<rt::Map> metadata;
  static void describe(rt::FieldTable& f);
};

// tasks/get: {"id", "historyLength"?, "metadata"?}
struct TaskQueryParams : WireRecord<TaskQueryParams> {
  std::string id;
  std::optional<int64_t> history_length;
  std::optional<rt::Map> metadata;
  static void describe(rt::FieldTable& f);
};

// tasks/cancel and tasks/resubscribe: {"id", "metadata"?}
struct TaskIdParams : WireRecord<TaskIdParams> {
  std::string id;
  std::optional<rt::Map> metadata;
  static void describe(rt::FieldTable& f);
};

}  // namespace ornil::a2a
