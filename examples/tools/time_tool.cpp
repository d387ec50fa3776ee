/*
 * Formats the current local time with a caller's pattern. The constructor gives the base class the
 * overriding fields, the default name and description, and one shared schema; _run_checked takes
 * the pattern from the argument map and leaves the work to _run.
 */
#include "examples/tools/time_tool.hpp"

#include <utility>

#include "platform/core/chunk.hpp"
#include "runtime/time/datetime.hpp"

namespace ornil_agents::examples::tools {

namespace rt = ornil::rt;
namespace lc = ornil::lc;

const lc::ToolSchema& time_tool_input_schema() {
  static const lc::ToolSchema schema =
      lc::ToolSchema::Builder("TimeToolInput")
          .description("Input schema for the TimeTool.")
          .field("datetime_format",
                 lc::arg_string(std::string(DATETIME_FORMAT_HELP)).with_default(std::string(FORMAT_STRING)))
          .build();
  return schema;
}

TimeTool::TimeTool(ToolFields fields)
    : ReferenceTool(fields, "time_tool", std::string(TIME_TOOL_DESCRIPTION), time_tool_input_schema()) {}

std::string TimeTool::_run(std::string_view datetime_format) const {
  return rt::strftime(rt::local_now(), datetime_format);
}

rt::Value TimeTool::_run_checked(const rt::Map& args) const {
  // Reads datetime_format without a fallback of its own; the default, FORMAT_STRING, is declared
  // in the schema.
  return rt::Value(_run(args.at("datetime_format").as_text()));
}

rt::Value TimeTool::_format_agent_reference(const rt::Value& tool_output) const {
  return rt::Value::list(
      {rt::Value(ornil_core::Chunk::make(tool_output, rt::Value::map({{"tool_name", name}})))});
}

}  // namespace ornil_agents::examples::tools
