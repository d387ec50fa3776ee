// time_tool: the current local date and time as text, in a format the caller may choose, offered
// back to the framework as one reference chunk.
//
//   auto clock = std::make_shared<TimeTool>();
//   clock->_run();        // "05/15/24 17:30:00"
//   clock->_run("%Y");    // "2024"
#pragma once

#include <string>
#include <string_view>

#include "examples/tools/reference_tool.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::examples::tools {

// The default format: "05/15/24 17:30:00", 17 characters, hours 00 to 23.
inline constexpr std::string_view FORMAT_STRING = "%m/%d/%y %H:%M:%S";

inline constexpr std::string_view TIME_TOOL_DESCRIPTION = R"(
    Useful for getting the current time in a specified format or the default format.
    Default format: '%m/%d/%y %H:%M:%S' (e.g., '05/15/24 17:30:00')
    )";

// The help of the `datetime_format` argument, as the model reads it.
inline constexpr std::string_view DATETIME_FORMAT_HELP = R"(
        Optional datetime format string. Default: '%m/%d/%y %H:%M:%S'

        Common format codes:
        %Y: Year with century (2024)
        %m: Month as number (01-12)
        %d: Day of month (01-31)
        %A: Full weekday name (Wednesday)
        %a: Short weekday name (Wed)
        %H: Hour (00-23)
        %M: Minute (00-59)
        %S: Second (00-59)
        %Z: Timezone name
        %j: Day of year (001-366)
        %W: Week number (00-53, Monday first)
        %U: Week number (00-53, Sunday first)
        %c: Locale's date and time
        %x: Locale's date
        %X: Locale's time
        )";

// The argument schema "TimeToolInput": `datetime_format`, default FORMAT_STRING.
const ornil::lc::ToolSchema& time_tool_input_schema();

class TimeTool : public ReferenceTool {
 public:
  // "time_tool", TIME_TOOL_DESCRIPTION, save_output_history true, unless `fields` say otherwise.
  explicit TimeTool(ToolFields fields = {});

  std::string type_name() const override { return "TimeTool"; }

  // The process's local wall-clock time, read afresh (rt::local_now(), so a test clock shows),
  // formatted by rt::strftime: the C locale's names, "%Z" and "%z" empty as the reading carries no
  // zone. ValueError for a result past rt::STRFTIME_MAX_BYTES.
  std::string _run(std::string_view datetime_format = FORMAT_STRING) const;

  // One new chunk: the output itself as its content, {"tool_name": this instance's name at the
  // call} as its metadata. The chunk record refuses an output that is no text (ValidationError).
  ornil::rt::Value _format_agent_reference(const ornil::rt::Value& tool_output) const override;

 protected:
  ornil::rt::Value _run_checked(const ornil::rt::Map& args) const override;
};

}  // namespace ornil_agents::examples::tools
