// graph_generator_command: a very small bar or line chart (16 to 64 pixels each way) of labels and
// values, drawn without any text, returned as a graph Command that carries the result text, the PNG
// artifact and a "last_chart" metadata update together.
//
//   auto tool = std::make_shared<GraphArtifactCommandTool>();
//   auto command = tool->_run();   // the defaults: a 64x64 bar chart of 10, 20 and 15, chart.png
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "examples/tools/tool_fields.hpp"
#include "platform/chat/base_tool.hpp"
#include "platform/graph/command.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::examples::tools {

// The size an image is clamped to each way.
inline constexpr std::int64_t MIN_TINY_CHART_SIZE = 16;
inline constexpr std::int64_t MAX_TINY_CHART_SIZE = 64;

// The argument schema "GraphCommandInput": `chart_type` ("bar" or "line"), `labels` (texts, default
// "A", "B", "C"), `values` (numbers, default 10.0, 20.0, 15.0), `title` (default "Chart"), `width`
// and `height` (16 to 128, default 64) and `image_name` (default "chart").
ornil::lc::ToolSchema graph_command_input_schema();

// Generate a very small PNG chart and return it as a Command artifact.
class GraphArtifactCommandTool : public ornil::lc::BaseTool {
 public:
  explicit GraphArtifactCommandTool(ToolFields fields = {});
  std::string type_name() const override { return "GraphArtifactCommandTool"; }

  // Empty labels become "A", "B", "C" and empty values 10.0, 20.0, 15.0, each on its own. Labels and
  // values of different lengths give a Command holding only "result" "Invalid input: labels and
  // values must be non-empty and equal length.". Otherwise the chart, its width and height clamped
  // to 16..64, and a Command with "result" "Generated tiny <type> chart '<title>' with <n> points as
  // <name>.png", the artifact "<name>.png" (image_name made a safe file name; "Tiny <type> chart:
  // <title>"; "image/png") and "metadata" {"last_chart": {"name", "chart_type", "title",
  // "num_points", "size": "<w>x<h>"}}. ModuleNotFoundError without the image library.
  std::shared_ptr<ornil::lg::Command> _run(const std::string& chart_type = "bar",
                                           std::optional<std::vector<std::string>> labels = std::nullopt,
                                           std::optional<std::vector<double>> values = std::nullopt,
                                           const std::string& title = "Chart", std::int64_t width = 64,
                                           std::int64_t height = 64,
                                           const std::string& image_name = "chart") const;

  // The chart as PNG, drawn from the values alone: white, a black axis along the bottom and the left
  // of the plot area, then bars in "#4C78A8" (type "bar") or a line with 3x3 markers in "#F58518"
  // (any other type), each value scaled against the largest value and 1.0. Heights and points are
  // kept inside the picture. ValueError for a value that is not finite; ModuleNotFoundError without
  // the image library.
  static ornil::rt::Bytes _render_tiny_chart(const std::string& chart_type,
                                             const std::vector<std::string>& labels,
                                             const std::vector<double>& values, std::int64_t width,
                                             std::int64_t height);

 protected:
  // _run on the worker pool.
  ornil::rt::Awaitable<ornil::rt::Value> arun(ornil::rt::Map args, ornil::lc::RunnableConfig config) override;
};

}  // namespace ornil_agents::examples::tools
