/*
 * Maps the params objects of the message and task methods to their wire keys. The message to send
 * and the task id are the only required keys; the others are std::optional members.
 */
#include "platform/a2a/types/params.hpp"

namespace ornil::a2a {

void MessageSendConfiguration::describe(rt::FieldTable& f) {
  f.field("acceptedOutputModes", &MessageSendConfiguration::accepted_output_modes);
  f.field("historyLength", &MessageSendConfiguration::history_length);
  f.field("blocking", &MessageSendConfiguration::blocking);
  f.field("pushNotificationConfig", &MessageSendConfiguration::push_notification_config);
}

void MessageSendParams::describe(rt::FieldTable& f) {
  f.field("message", &MessageSendParams::message).required();
  // Stays empty when absent instead of becoming a default object, so code using it must test it
  // before reading the settings inside.
  f.field("configuration", &MessageSendParams::configuration);
  f.field("metadata", &MessageSendParams::metadata);
}

void TaskQueryParams::describe(rt::FieldTable& f) {
  f.field("id", &TaskQueryParams::id).required();
  f.field("historyLength", &TaskQueryParams::history_length);
  f.field("metadata", &TaskQueryParams::metadata);
}

void TaskIdParams::describe(rt::FieldTable& f) {
  f.field("id", &TaskIdParams::id).required();
  f.field("metadata", &TaskIdParams::metadata);
}

}  // namespace ornil::a2a
