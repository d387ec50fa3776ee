// This is a tool that generates a tiny bar/line chart and returns it as a Command artifact.
#include "examples/tools/langchain_graph_artifact_tool.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "examples/tools/detail/canvas.hpp"
#include "examples/tools/detail/file_name.hpp"
#include "examples/tools/detail/on_worker.hpp"
#include "ornil_agents/a2a/types.hpp"
#include "ornil_agents/utils/artifact_helpers.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/text_form.hpp"
#include "runtime/value/to_integer.hpp"

namespace ornil_agents::examples::tools {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;
using detail::Canvas;
using detail::Rgb;
using ornil_agents::a2a::MimeType;

namespace {

// The default image name, also the name of a chart given an empty one.
constexpr const char* DEFAULT_CHART_NAME = "chart";

// Integer division rounded towards negative infinity, as the chart's geometry is given.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // C++ division truncates towards zero, so an inexact quotient of operands with different signs
  // is one too high: -7 / 2 gives -3, corrected to -4. `b` must not be zero.
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Pulls a size outside the limits to the nearer one: 5 becomes 16 and 128 becomes 64.
std::int64_t clamp_size(std::int64_t size) {
  return std::max(MIN_TINY_CHART_SIZE, std::min(size, MAX_TINY_CHART_SIZE));
}

}  // namespace

// The schema admits sizes up to 128 although _run draws at most 64, so a request for 100 is valid
// and simply comes out smaller. The pattern on `chart_type` matters because the drawing code does
// not check it: there, whatever is not "bar" is drawn as a line.
lc::ToolSchema graph_command_input_schema() {
  return lc::ToolSchema::Builder("GraphCommandInput")
      .description(
          "Input schema for a tiny bar/line chart artifact tool.\n\n"
          "Note: width/height are clamped to a small size to keep artifacts lightweight.")
      .field("chart_type", lc::arg_string("Type of chart to generate (bar or line).")
                               .with_default("bar")
                               .pattern("^(bar|line)$"))
      .field("labels", lc::arg_array(lc::arg_string(), "Labels for categories")
                           .with_default(rt::Value::list({"A", "B", "C"})))
      .field("values", lc::arg_array(lc::arg_number(), "Values corresponding to labels")
                           .with_default(rt::Value::list({10.0, 20.0, 15.0})))
      .field("title", lc::arg_string("Chart title (metadata only)").with_default("Chart"))
      .field("width", lc::arg_integer("Desired image width in px (will be clamped)")
                          .with_default(64)
                          .minimum(16)
                          .maximum(128))
      .field("height", lc::arg_integer("Desired image height in px (will be clamped)")
                           .with_default(64)
                           .minimum(16)
                           .maximum(128))
      .field("image_name",
             lc::arg_string("Base filename (without extension)").with_default(DEFAULT_CHART_NAME))
      .build();
}

GraphArtifactCommandTool::GraphArtifactCommandTool(ToolFields fields)
    : BaseTool(fields.name.value_or("graph_generator_command"),
               fields.description.value_or(
                   "Generate a tiny bar/line chart and return a lightweight PNG artifact using Command."),
               graph_command_input_schema()) {}

// Works in pixel coordinates whose y grows downwards: the plot area is fixed first, then each
// value becomes a height above the axis and each index a slot along it. The labels are accepted
// but left unnamed, as no text is drawn.
rt::Bytes GraphArtifactCommandTool::_render_tiny_chart(const std::string& chart_type,
                                                       const std::vector<std::string>&,
                                                       const std::vector<double>& values, std::int64_t width,
                                                       std::int64_t height) {
  Canvas canvas(width, height, detail::kWhite);
  // Checked before any scaling, since a NaN or an infinity would spread through the largest value
  // into the coordinates of the other points as well.
  for (double value : values)
    if (!std::isfinite(value))
      throw rt::ValueError("chart values must be finite, got " + rt::float_repr(value));

  // Margins are a share of the size with a floor that keeps them visible on small pictures. At
  // 64x64 they are 5 left, 3 right, 5 top and 8 bottom, which leaves a plot of 56 by 51; at 16x16
  // the floors 3, 2, 3 and 6 apply and leave 11 by 7.
  const std::int64_t margin_left = std::max<std::int64_t>(3, floor_div(width, 12));
  const std::int64_t margin_right = std::max<std::int64_t>(2, floor_div(width, 20));
  const std::int64_t margin_top = std::max<std::int64_t>(3, floor_div(height, 12));
  const std::int64_t margin_bottom = std::max<std::int64_t>(6, floor_div(height, 8));
  const std::int64_t plot_w = std::max<std::int64_t>(1, width - margin_left - margin_right);
  const std::int64_t plot_h = std::max<std::int64_t>(1, height - margin_top - margin_bottom);
  // (x0, y0) is the bottom left corner of the plot, where the axes meet, and (x1, y1) the top
  // right; at 64x64 they are (5, 56) and (61, 5).
  const auto x0 = static_cast<double>(margin_left), y0 = static_cast<double>(height - margin_bottom);
  const auto x1 = static_cast<double>(width - margin_right), y1 = static_cast<double>(margin_top);
  canvas.line({{x0, y0}, {x1, y0}}, detail::kBlack);
  canvas.line({{x0, y0}, {x0, y1}}, detail::kBlack);

  // The floor of 1.0 keeps the divisor above zero when the values are all zero or negative. It
  // also means that a chart of values below 1 does not fill the plot: a lone 0.5 reaches half the
  // height.
  const double max_val =
      std::max(1.0, values.empty() ? 1.0 : *std::max_element(values.begin(), values.end()));
  const double n = static_cast<double>(std::max<std::size_t>(values.size(), 1));
  // A value's height above the axis, truncated, kept inside the picture (a negative value hangs
  // below the axis down to the last row at most).
  auto height_of = [&](double value) {
    // At 64x64 with a largest value of 20, the value 10 gives 10 / 20 * 51 = 25.5, cut to 25, so
    // its top is at row 31. For -10 the result -25.5 is held at 56 - 63 = -7, which is the last
    // row, 63.
    const double h =
        std::clamp(value / max_val * static_cast<double>(plot_h), y0 - static_cast<double>(height - 1), y0);
    return std::trunc(h);
  };
  // Each value gets an equal slot and sits at its middle: three values across 56 pixels have slots
  // of about 18.67, so the first centre is 5 + trunc(9.33) = 14.
  const double spacing = static_cast<double>(plot_w) / n;
  if (chart_type == "bar") {
    // A bar takes three fifths of its slot, never less than one pixel, so that a long list still
    // shows. With slots of 18.67 the width is 11 and `half` is 5, and the first bar runs from x 9
    // to 19.
    const double bar_w = std::max(1.0, std::trunc(spacing * 0.6));
    const auto half = static_cast<double>(floor_div(static_cast<std::int64_t>(bar_w), 2));
    for (std::size_t i = 0; i < values.size(); ++i) {
      const double x_center = x0 + std::trunc((static_cast<double>(i) + 0.5) * spacing);
      canvas.rectangle(x_center - half, y0 - height_of(values[i]), x_center + half, y0, detail::kBarColour);
    }
  } else {
    std::vector<detail::Point> points;
    for (std::size_t i = 0; i < values.size(); ++i)
      points.push_back(
          {x0 + std::trunc((static_cast<double>(i) + 0.5) * spacing), y0 - height_of(values[i])});
    // A line needs two points; a single value appears as its marker alone. The markers are drawn
    // after the line so that they lie on top of it.
    if (points.size() >= 2) canvas.line(points, detail::kLineColour);
    for (const auto& [px, py] : points) canvas.ellipse(px - 1, py - 1, px + 1, py + 1, detail::kLineColour);
  }
  return rt::Bytes(canvas.png());
}

std::shared_ptr<lg::Command> GraphArtifactCommandTool::_run(const std::string& chart_type,
                                                            std::optional<std::vector<std::string>> labels,
                                                            std::optional<std::vector<double>> values,
                                                            const std::string& title, std::int64_t width,
                                                            std::int64_t height,
                                                            const std::string& image_name) const {
  // The two defaults are filled in separately, before the lengths are compared: three labels
  // without values pair up with 10, 20 and 15, while two labels without values end in the mismatch
  // answer below.
  if (!labels || labels->empty()) labels = std::vector<std::string>{"A", "B", "C"};
  if (!values || values->empty()) values = std::vector<double>{10.0, 20.0, 15.0};
  if (labels->size() != values->size())
    return std::make_shared<lg::Command>(
        rt::Value::map({{"result", "Invalid input: labels and values must be non-empty and equal length."}}));
  // From here on only the clamped size is used, so the "size" in the metadata is that of the real
  // picture: a request for 128x20 reports "64x20".
  const std::int64_t img_w = clamp_size(width), img_h = clamp_size(height);
  rt::Bytes png = _render_tiny_chart(chart_type, *labels, *values, img_w, img_h);
  const std::string name = detail::safe_file_stem(image_name, DEFAULT_CHART_NAME) + ".png";
  // The lengths are equal by now, so the count of labels is also the number of values drawn.
  const auto points = static_cast<std::int64_t>(labels->size());
  rt::Map last_chart{{"name", name},
                     {"chart_type", chart_type},
                     {"title", title},
                     {"num_points", points},
                     {"size", std::to_string(img_w) + "x" + std::to_string(img_h)}};
  return utils::create_artifact_command("Generated tiny " + chart_type + " chart '" + title + "' with " +
                                            std::to_string(points) + " points as " + name,
                                        rt::Value(std::move(png)), name,
                                        "Tiny " + chart_type + " chart: " + title,
                                        std::string(rt::to_string(MimeType::IMAGE_PNG)),
                                        rt::Value(rt::Map{{"last_chart", rt::Value(std::move(last_chart))}}));
}

rt::Awaitable<rt::Value> GraphArtifactCommandTool::arun(rt::Map args, lc::RunnableConfig) {
  // The arguments are unpacked here, before the hand-over, so a wrongly typed element fails in
  // this coroutine and not on the worker.
  std::vector<std::string> labels;
  for (const rt::Value& label : args.get("labels").as_list()) labels.push_back(label.as_text());
  std::vector<double> values;
  for (const rt::Value& value : args.get("values").as_list()) values.push_back(value.as_double());
  // The lambda holds its own copies and needs nothing from `args` later, but it refers to the tool
  // through `this`, which must outlive the work.
  auto work = [this, chart_type = args.get("chart_type").str(), labels = std::move(labels),
               values = std::move(values), title = args.get("title").str(),
               width = rt::to_integer(args.get("width"), "width"),
               height = rt::to_integer(args.get("height"), "height"),
               image_name = args.get("image_name").str()] {
    return _run(chart_type, labels, values, title, width, height, image_name);
  };
  co_return rt::Value(co_await detail::on_worker(*this, std::move(work)));
}

}  // namespace ornil_agents::examples::tools
