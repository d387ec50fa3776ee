// The per-agent store of tool outputs, by conversation thread and tool call, that lets a model pass
// an earlier output to a later tool as "$tool_output.<call_id>" instead of copying its data.
//
// What the agents read of it: whether a thread holds outputs, and the summary of a thread's outputs
// that the model is shown. This body stores nothing yet, so it answers for an empty store; storing,
// reading and the object-store providers come with the storage layer, in this class.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "runtime/value/value.hpp"

namespace ornil_agents::utils::langgraph {

class ToolOutputManager : public ornil::rt::Object {
 public:
  // Whether the thread holds at least one output; with no (or an empty) thread, whether any does.
  virtual bool has_outputs(const std::optional<std::string>& thread_id = std::nullopt) const;
  // The thread's outputs, newest first, at most `max_entries`, as a JSON array written with
  // two-blank indentation: objects with "reference" ("$tool_output.<call_id>"), "tool",
  // "description" and "agent" (each only when set) and "data_preview". "[]" for none.
  virtual std::string generate_summary(const std::string& thread_id, std::int64_t max_entries = 10) const;

  // A manager always counts as present, whatever it holds.
  bool truthy() const override { return true; }
  std::string type_name() const override { return "ToolOutputManager"; }
};

using ToolOutputManagerPtr = std::shared_ptr<ToolOutputManager>;

}  // namespace ornil_agents::utils::langgraph
