// data_visualizer: a bar or line chart of a data value as a 400x300 PNG artifact, with a short
// result text for the model and a metadata delta. The data may be written out by the model or be a
// reference to an earlier tool's stored output ("$tool_output.<call id>"), which the agent resolves
// before the tool runs: a data generator's record is charted by its "labels" and "values".
//
//   auto tool = std::make_shared<DataVisualizerTool>();
//   auto command = tool->_run(rt::Value::list({1000, 2000, 3000}), "bar", "Monthly Sales");
//   // command->update: {"result": "✅ Created bar chart 'Monthly Sales' with 3 data points",
//   //                   "artifacts": [monthly_sales_bar.png], "metadata": {"visualization": ...}}
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "examples/tools/tool_fields.hpp"
#include "platform/chat/base_tool.hpp"
#include "platform/graph/command.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::examples::tools {

// The most values a chart shows.
inline constexpr std::size_t MAX_CHART_VALUES = 10;
// The characters of a text whose letters and digits are counted.
inline constexpr std::size_t MAX_TEXT_CHART_CHARACTERS = 100;
// A line chart draws its line from this many points on.
inline constexpr std::size_t MIN_POINTS_FOR_LINE = 2;

// The argument schema "ChartInput": `data_source` (any value, required), `chart_type` ("bar" or
// "line", default "bar") and `title` (default "Chart").
ornil::lc::ToolSchema chart_input_schema();

class DataVisualizerTool : public ornil::lc::BaseTool {
 public:
  explicit DataVisualizerTool(ToolFields fields = {});
  std::string type_name() const override { return "DataVisualizerTool"; }

  // A Command whose update is one of three results, never an error:
  // - a chart: "result" "✅ Created <type> chart '<title>' with <n> data points" (n values), one
  //   artifact (the picture, named after the title in lower case with "_" for blanks, then "_",
  //   the type and ".png", made a safe file name; described "<Type> chart: <title>"; "image/png";
  //   without the image library the text chart, ".txt" and "text/plain"), and "metadata"
  //   {"visualization": {"success": true, "chart_type", "title", "data_points"}};
  // - nothing chartable: "❌ Cannot create <type> chart: No valid data found" and a fresh
  //   {"error": "No valid data found"};
  // - a failure: "❌ Error creating visualization: <message>" and {"error": <message>}.
  // The chart type is not checked here (the schema admits "bar" and "line").
  std::shared_ptr<ornil::lg::Command> _run(const ornil::rt::Value& data_source,
                                           const std::string& chart_type = "bar",
                                           const std::string& title = "Chart") const;
  // _run on the worker pool.
  ornil::rt::Awaitable<std::shared_ptr<ornil::lg::Command>> _arun(ornil::rt::Value data_source,
                                                                  std::string chart_type = "bar",
                                                                  std::string title = "Chart") const;

  // The chart data {"labels", "values"} of a value, or an empty map when nothing is chartable. The
  // first form that matches by type decides:
  // - a map with "values" (a list: TypeError otherwise): its first MAX_CHART_VALUES values, and
  //   its own "labels" as they are, or "Point 1", "Point 2", ... for every value;
  // - another map: its first MAX_CHART_VALUES entries holding numbers (a bool counts), their keys
  //   as labels and their values as floats;
  // - a list of numbers only (bools count; an empty list too): its first MAX_CHART_VALUES items as
  //   they are, labelled "Point 1" on;
  // - a text: its letters and digits among the first MAX_TEXT_CHART_CHARACTERS characters, each
  //   counted (cases apart), the most frequent first, ties in order of first occurrence, at most
  //   MAX_CHART_VALUES of them; a text beginning "$tool_output." is a reference nothing resolved
  //   and raises ValueError "unresolved tool output reference '<text>'";
  // - anything else: empty.
  ornil::rt::Map _extract_chart_data(const ornil::rt::Value& data_source) const;

  // ---- rendering (data_visualization_chart.cpp) ----

  // The chart as a 400x300 PNG on white: the title's first 40 characters at (10, 10); without values
  // "No data to visualize" in red at (40, 90); otherwise a bar chart (type "bar") or a line chart
  // (any other type) in the area from (40, 40), 340 wide and 220 high, each value scaled from the
  // smallest (on the baseline, y 260) to the largest (at y 40). Bars: one per label and value pair,
  // in slots of 340 divided by the number of values, "#4C78A8" outlined black, each labelled by the
  // first 8 characters of its label's text form. Line: through every value, width 2, "#F58518",
  // each point a marker outlined black and labelled by its value to a tenth. Labels that are not a
  // list count as none. Without the image library: the text chart. TypeError for values that are no
  // list or hold a non-number; ValueError for values whose scaling is not finite.
  ornil::rt::Bytes _create_chart_image(const ornil::rt::Map& chart_data, const std::string& chart_type,
                                       const std::string& title) const;
  // The same data as UTF-8 text: "=== <title> ===", "Chart Type: <type>", "Data Points: <n>", an
  // empty line, then "No data to display" or one line per label and value pair: the label cut and
  // padded to 10 characters, " |", up to 20 "█" of the value's share of the largest, padded to 20,
  // "| " and the value's text form. TypeError for a label that is no text.
  ornil::rt::Bytes _create_text_chart(const ornil::rt::Map& chart_data, const std::string& chart_type,
                                      const std::string& title) const;

 protected:
  ornil::rt::Awaitable<ornil::rt::Value> arun(ornil::rt::Map args, ornil::lc::RunnableConfig config) override;
};

}  // namespace ornil_agents::examples::tools
