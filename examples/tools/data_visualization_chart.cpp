// The data visualizer's charts: the picture on the drawing layer, and the text chart that stands in
// for it without an image library.
#include <algorithm>
#include <cmath>
#include <vector>

#include "examples/tools/data_visualization_tool.hpp"
#include "examples/tools/detail/canvas.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/text_form.hpp"

namespace ornil_agents::examples::tools {

namespace rt = ornil::rt;
using detail::Canvas;
using detail::Rgb;

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 300;
constexpr double kChartX = 40;
constexpr double kChartY = 40;
constexpr double kChartWidth = kWidth - 60;
constexpr double kChartHeight = kHeight - 80;
constexpr double kBaseline = kChartY + kChartHeight;

const rt::List kNone;

// The chart's values; TypeError for a "values" that is no list.
const rt::List& chart_values(const rt::Map& chart_data) {
  const rt::Value* values = chart_data.find("values");
  if (!values) return kNone;
  if (!values->is_list()) throw rt::TypeError("chart values must be a list, got " + values->type_name());
  return values->as_list();
}

// The chart's labels; labels that are no list count as none.
const rt::List& chart_labels(const rt::Map& chart_data) {
  const rt::Value* labels = chart_data.find("labels");
  return labels && labels->is_list() ? labels->as_list() : kNone;
}

// The values as numbers (a bool counts); TypeError for any other value, ValueError for one that is
// not finite.
std::vector<double> numbers(const rt::List& values) {
  std::vector<double> out;
  for (const rt::Value& v : values) {
    if (!v.is_number()) throw rt::TypeError("chart values must be numbers, got " + v.repr());
    const double number = v.as_double();
    if (!std::isfinite(number)) throw rt::ValueError("chart values must be finite, got " + v.repr());
    out.push_back(number);
  }
  return out;
}

// Where each value stands: the smallest on the baseline, the largest at the top of the area.
struct Scale {
  double min_val = 0;
  double val_range = 1;

  explicit Scale(const std::vector<double>& values) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    min_val = *low;
    val_range = *high != *low ? *high - *low : 1;
    if (!std::isfinite(val_range)) throw rt::ValueError("chart values too far apart to scale");
  }
  double y(double v) const { return kBaseline - (v - min_val) / val_range * kChartHeight; }
};

// A point's value label: its value to a tenth, an integer as it is.
std::string value_label(const rt::Value& v) {
  if (v.is_double()) return rt::float_repr(rt::round_digits(v.as_double(), 1));
  return std::to_string(v.as_int());
}

void draw_bars(Canvas& canvas, const rt::List& labels, const std::vector<double>& values,
               const Scale& scale) {
  const auto bar_width =
      static_cast<double>(static_cast<std::int64_t>(kChartWidth) / static_cast<std::int64_t>(values.size()));
  for (std::size_t i = 0; i < std::min(labels.size(), values.size()); ++i) {
    const double x = kChartX + static_cast<double>(i) * bar_width;
    canvas.rectangle(x + 2, scale.y(values[i]), x + bar_width - 2, kBaseline, detail::kBarColour,
                     detail::kBlack);
    canvas.text(x + 2, kBaseline + 5, rt::utf8::truncate(labels[i].str(), 8), detail::kBlack);
  }
}

void draw_line(Canvas& canvas, const rt::List& values, const std::vector<double>& numbers,
               const Scale& scale) {
  const double step =
      numbers.size() > 1 ? kChartWidth / static_cast<double>(numbers.size() - 1) : kChartWidth;
  std::vector<detail::Point> points;
  for (std::size_t i = 0; i < numbers.size(); ++i)
    points.push_back({kChartX + static_cast<double>(i) * step, scale.y(numbers[i])});
  if (points.size() >= MIN_POINTS_FOR_LINE) canvas.line(points, detail::kLineColour, 2);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto [x, y] = points[i];
    canvas.ellipse(x - 3, y - 3, x + 3, y + 3, detail::kLineColour, detail::kBlack);
    canvas.text(x - 10, y - 15, value_label(values[i]), detail::kBlack);
  }
}

// `text` cut to `width` characters and padded with blanks to that many.
std::string fitted(std::string_view text, std::size_t width) {
  std::string out(rt::utf8::truncate(text, width));
  out.append(width - rt::utf8::length(out), ' ');
  return out;
}

}  // namespace

rt::Bytes DataVisualizerTool::_create_chart_image(const rt::Map& chart_data, const std::string& chart_type,
                                                  const std::string& title) const {
  if (!detail::image_library_available()) return _create_text_chart(chart_data, chart_type, title);
  Canvas canvas(kWidth, kHeight, detail::kWhite);
  canvas.text(10, 10, rt::utf8::truncate(title, 40), detail::kBlack);
  const rt::List& values = chart_values(chart_data);
  if (values.empty()) {
    canvas.text(kChartX, kChartY + 50, "No data to visualize", detail::kRed);
    return rt::Bytes(canvas.png());
  }
  const std::vector<double> scaled = numbers(values);
  const Scale scale(scaled);
  if (chart_type == "bar")
    draw_bars(canvas, chart_labels(chart_data), scaled, scale);
  else
    draw_line(canvas, values, scaled, scale);
  return rt::Bytes(canvas.png());
}

rt::Bytes DataVisualizerTool::_create_text_chart(const rt::Map& chart_data, const std::string& chart_type,
                                                 const std::string& title) const {
  const rt::List& values = chart_values(chart_data);
  const rt::List& labels = chart_labels(chart_data);
  std::vector<std::string> lines = {"=== " + title + " ===", "Chart Type: " + chart_type,
                                    "Data Points: " + std::to_string(values.size()), ""};
  if (values.empty()) {
    lines.push_back("No data to display");
  } else {
    const std::vector<double> shares = numbers(values);
    const double max_val = *std::max_element(shares.begin(), shares.end());
    for (std::size_t i = 0; i < std::min(labels.size(), values.size()); ++i) {
      if (!labels[i].is_text())
        throw rt::TypeError("text chart labels must be texts, got " + labels[i].repr());
      // The share of the largest value in blocks, none for a share below one block.
      const double blocks = max_val > 0 ? shares[i] / max_val * 20 : 0;
      const std::size_t bar_length = blocks >= 1 ? static_cast<std::size_t>(std::min(blocks, 20.0)) : 0;
      std::string bar;
      for (std::size_t b = 0; b < bar_length; ++b) bar += "█";
      lines.push_back(fitted(labels[i].as_text(), 10) + " |" + fitted(bar, 20) + "| " + values[i].str());
    }
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return rt::Bytes(std::move(text));
}

}  // namespace ornil_agents::examples::tools
