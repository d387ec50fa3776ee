// Small helpers the MCP tests share: running a test's coroutine, what one raised, a tool result's
// text, JSON values.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <gtest/gtest.h>

#include "platform/mcp/types/content.hpp"
#include "platform/mcp/types/tool.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"
#include "tests/support/failure_of.hpp"

namespace ornil::testing {

// Runs a test's coroutine to its end; it answers true once it has made all its checks.
template <class Body>
void run(Body body) {
  EXPECT_TRUE(rt::run_blocking(body()));
}

inline std::string text_of(const mcp::CallToolResult& result) {
  std::string out;
  for (const auto& block : result.content)
    if (const auto* text = std::get_if<mcp::TextContent>(&block)) out += text->text;
  return out;
}

inline rt::Value json(std::string_view text) { return rt::parse_json(text); }

}  // namespace ornil::testing
