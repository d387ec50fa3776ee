#include "examples/tools/time_tool.hpp"

#include <utility>

#include "examples/tools/detail/on_worker.hpp"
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
    : lc::BaseTool(fields.name.value_or("time_tool"),
                   fields.description.value_or(std::string(TIME_TOOL_DESCRIPTION)), time_tool_input_schema()),
      save_output_history_(fields.save_output_history.value_or(true)) {}

std::string TimeTool::_run(std::string_view datetime_format) const {
  return rt::strftime(rt::local_now(), datetime_format);
}

rt::Awaitable<rt::Value> TimeTool::arun(rt::Map args, lc::RunnableConfig) {
  auto work = [this, format = args.get("datetime_format").str()] { return rt::Value(_run(format)); };
  co_return co_await detail::on_worker(*this, std::move(work));
}

rt::Value TimeTool::_format_agent_reference(const rt::Value& tool_output) const {
  return rt::Value::list(
      {rt::Value(ornil_core::Chunk::make(tool_output, rt::Value::map({{"tool_name", name}})))});
}

}  // namespace ornil_agents::examples::tools
