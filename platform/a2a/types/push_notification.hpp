// Where a server should post task updates for a client that is not connected (push notifications).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/a2a/types/wire_record.hpp"

namespace ornil::a2a {

// {"schemes", "credentials"?}
struct PushNotificationAuthenticationInfo : WireRecord<PushNotificationAuthenticationInfo> {
  std::vector<std::string> schemes;
  std::optional<std::string> credentials;
  static void describe(rt::FieldTable& f);
};

// {"url", "id"?, "token"?, "authentication"?}
struct PushNotificationConfig : WireRecord<PushNotificationConfig> {
  std::string url;
  std::optional<std::string> id;
  std::optional<std::string> token;
  std::optional<PushNotificationAuthenticationInfo> authentication;
  static void describe(rt::FieldTable& f);
};

}  // namespace ornil::a2a
