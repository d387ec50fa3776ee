/*
 * Ties the capability records of the initialize exchange to their JSON keys: each describe()
 * enters a record's members in the field table, one entry per key. The name and version of a peer
 * are required; the other entries are optional members, so a key left out is no error.
 */
#include "platform/mcp/types/capabilities.hpp"

namespace ornil::mcp {

void Implementation::describe(rt::FieldTable& f) {
  f.field("name", &Implementation::name).required();
  f.field("title", &Implementation::title);
  f.field("version", &Implementation::version).required();
}

void ListChangedCapability::describe(rt::FieldTable& f) {
  // The key is spelled out because the wire uses camelCase, so renaming the member does not change
  // it.
  f.field("listChanged", &ListChangedCapability::list_changed);
}

void ResourcesCapability::describe(rt::FieldTable& f) {
  f.field("subscribe", &ResourcesCapability::subscribe);
  f.field("listChanged", &ResourcesCapability::list_changed);
}

void ClientCapabilities::describe(rt::FieldTable& f) {
  f.field("experimental", &ClientCapabilities::experimental);
  f.field("roots", &ClientCapabilities::roots);
  f.field("sampling", &ClientCapabilities::sampling);
  f.field("elicitation", &ClientCapabilities::elicitation);
}

void ServerCapabilities::describe(rt::FieldTable& f) {
  f.field("experimental", &ServerCapabilities::experimental);
  f.field("logging", &ServerCapabilities::logging);
  f.field("completions", &ServerCapabilities::completions);
  f.field("prompts", &ServerCapabilities::prompts);
  f.field("resources", &ServerCapabilities::resources);
  f.field("tools", &ServerCapabilities::tools);
}

}  // namespace ornil::mcp
