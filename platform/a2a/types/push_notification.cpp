/*
 * Binds the members of the push-notification records to their wire keys; an absent
 * `authentication` is accepted, but one that is present must carry `schemes`, while its
 * `credentials` may be missing.
 */
#include "platform/a2a/types/push_notification.hpp"

namespace ornil::a2a {

void PushNotificationAuthenticationInfo::describe(rt::FieldTable& f) {
  f.field("schemes", &PushNotificationAuthenticationInfo::schemes).required();
  f.field("credentials", &PushNotificationAuthenticationInfo::credentials);
}

void PushNotificationConfig::describe(rt::FieldTable& f) {
  f.field("url", &PushNotificationConfig::url).required();
  f.field("id", &PushNotificationConfig::id);
  f.field("token", &PushNotificationConfig::token);
  f.field("authentication", &PushNotificationConfig::authentication);
}

}  // namespace ornil::a2a
