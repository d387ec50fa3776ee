// A tool's JSON Schema prepared for checking arguments against it (ToolSchema holds one): each
// schema in it read once into a node, where a "$ref" points at the node it names, a "type" list is
// a set of kinds and a pattern is its compiled program, so that a check reads none of the schema's
// own texts. Immutable once made but for its patterns, which its first check compiles, once
// (compile_patterns()), and which the process's total for compiled patterns may let go of, to be
// compiled again by the check that next uses them; checks may run on several threads at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/chat/detail/held_pattern.hpp"
#include "platform/chat/tool_schema.hpp"
#include "runtime/value/value.hpp"

namespace ornil::lc::detail {

struct SchemaNode;

class PreparedSchema {
 public:
  // Takes the schema (which nothing may change afterwards) and reads it; its patterns are
  // translated and given their share of max_pattern_memory, but not compiled yet.
  PreparedSchema(rt::Map schema, const ToolSchemaLimits& limits);
  ~PreparedSchema();
  PreparedSchema(const PreparedSchema&) = delete;
  PreparedSchema& operator=(const PreparedSchema&) = delete;

  const rt::Map& schema() const noexcept { return schema_; }
  const std::vector<ToolSchema::UncheckedPattern>& unchecked_patterns() const noexcept { return unchecked_; }
  // What it was prepared with.
  std::size_t max_pattern_memory() const noexcept { return max_pattern_memory_; }

  // Whether a check may start without compiling first.
  bool patterns_compiled() const noexcept { return compiled_.load(std::memory_order_acquire); }
  // Compiles the patterns, once; a caller that comes meanwhile waits for it.
  void compile_patterns() const;

  // The arguments checked (ToolSchema::validate), compiling the patterns first when needed.
  // `allowance` stops the check once it has cost that many steps, short of max_check_steps:
  // then none is returned.
  std::optional<rt::Map> check(const rt::Map& args, const ToolSchemaLimits& limits,
                               std::size_t allowance) const;

 private:
  // One distinct expression of the schema's patterns, and its program, compiled with its share of
  // max_pattern_memory and held within the process's total.
  struct Pattern {
    std::string_view expression;
    std::unique_ptr<HeldPattern> held;  // null when it is given no share: it is not compiled
  };
  friend class Preparation;
  friend class Checker;

  rt::Map schema_;
  std::size_t max_pattern_memory_;
  std::string title_;
  std::vector<std::unique_ptr<SchemaNode>> nodes_;
  const SchemaNode* root_ = nullptr;
  std::vector<Pattern> patterns_;
  std::vector<ToolSchema::UncheckedPattern> unchecked_;
  mutable std::once_flag compiling_;
  mutable std::atomic<bool> compiled_{false};
};

}  // namespace ornil::lc::detail
