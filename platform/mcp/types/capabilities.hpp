// Who the peers are and what each can do, as they tell each other in the initialize exchange.
//
// A capability is present when its key is, even as an empty object: {"tools": {}} announces tools.
// So test presence (has_value()), never the capability's contents.
#pragma once

#include <optional>
#include <string>

#include "platform/mcp/types/wire.hpp"
#include "runtime/value/record.hpp"
#include "runtime/value/value.hpp"

namespace ornil::mcp {

// The name and version of a client or server program.
struct Implementation : rt::Record<Implementation> {
  std::string name;
  std::optional<std::string> title;
  std::string version;
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f);
};

// A capability whose only option says whether the peer sends list-changed notifications.
struct ListChangedCapability : rt::Record<ListChangedCapability> {
  std::optional<bool> list_changed;  // "listChanged"
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f);
};

struct ResourcesCapability : rt::Record<ResourcesCapability> {
  std::optional<bool> subscribe;
  std::optional<bool> list_changed;  // "listChanged"
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f);
};

// What a client offers. Ours offers nothing yet, which the protocol writes as {}.
struct ClientCapabilities : rt::Record<ClientCapabilities> {
  std::optional<rt::Map> experimental;
  std::optional<ListChangedCapability> roots;
  std::optional<rt::Map> sampling;
  std::optional<rt::Map> elicitation;
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f);
};

// What a server offers.
struct ServerCapabilities : rt::Record<ServerCapabilities> {
  std::optional<rt::Map> experimental;
  std::optional<rt::Map> logging;
  std::optional<rt::Map> completions;
  std::optional<ListChangedCapability> prompts;
  std::optional<ResourcesCapability> resources;
  std::optional<ListChangedCapability> tools;
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f);
};

}  // namespace ornil::mcp
