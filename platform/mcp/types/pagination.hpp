// The cursor that pages through a list request (tools/list, resources/list, ...).
#pragma once

#include <optional>
#include <string>

#include "platform/mcp/types/wire.hpp"
#include "runtime/value/record.hpp"

namespace ornil::mcp {

// Params of a list request: the cursor a previous page's nextCursor gave; none for the first page.
struct PaginatedRequestParams : rt::Record<PaginatedRequestParams> {
  std::optional<std::string> cursor;
  std::optional<rt::Map> meta;  // "_meta"
  static constexpr auto extra_policy = rt::ExtraPolicy::Allow;
  static void describe(rt::FieldTable& f) {
    f.field("cursor", &PaginatedRequestParams::cursor);
    f.field("_meta", &PaginatedRequestParams::meta);
  }
};

}  // namespace ornil::mcp
