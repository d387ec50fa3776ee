/*
 * Turns loosely shaped data into a chart and wraps it as a command for the agent's graph. A call
 * enters at arun, moves to the worker pool in _arun and is done in _run: extract, draw, then
 * package as an artifact. The extractors for mappings, lists and texts all produce the same record
 * of "labels" and "values", which the drawing methods read; an empty record means nothing could be
 * charted. Failures in those steps become commands with an error text, so the agent gets an answer
 * it can read.
 */
#include "examples/tools/data_visualization_tool.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "examples/tools/detail/file_name.hpp"
#include "examples/tools/detail/on_worker.hpp"
#include "ornil_agents/a2a/types.hpp"
#include "ornil_agents/utils/artifact_helpers.hpp"
#include "ornil_agents/utils/langgraph/tool_output_management.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::examples::tools {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;
using ornil_agents::a2a::MimeType;

namespace {

// The eight bytes that open a PNG file, used to tell a picture from the text chart. The literal
// holds no zero byte, so the string_view covers it in full.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

rt::List point_labels(std::size_t count) {
  rt::List labels;
  for (std::size_t i = 1; i <= count; ++i) labels.push_back("Point " + std::to_string(i));
  return labels;
}

// Copies at most MAX_CHART_VALUES items from the front; taking the minimum keeps the end iterator
// inside a shorter list.
rt::List first_values(const rt::List& items) {
  return rt::List(items.begin(),
                  items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), MAX_CHART_VALUES)));
}

rt::Map chart(rt::Value labels, rt::List values) {
  return rt::Map{{"labels", std::move(labels)}, {"values", rt::Value(std::move(values))}};
}

rt::Map from_mapping(const rt::Map& mapping) {
  // A "values" key decides the shape of the mapping: its other entries, apart from "labels", are
  // then ignored, even if they are numbers.
  if (const rt::Value* values = mapping.find("values")) {
    if (!values->is_list())
      throw rt::TypeError("the data's \"values\" must be a list, got " + values->type_name());
    // Given labels pass through unchecked and uncut, and made-up ones are counted before the
    // values are cut, so labels may outnumber values. Bar and text charts pair the two up to the
    // shorter list.
    const rt::Value* labels = mapping.find("labels");
    return chart(labels ? *labels : rt::Value(point_labels(values->as_list().size())),
                 first_values(values->as_list()));
  }
  rt::List labels, numbers;
  // Without "values", the mapping itself is the data, and entries that are no numbers are skipped:
  // {"a": 1, "b": "x", "c": 3} gives labels a and c with values 1.0 and 3.0.
  for (const auto& [key, value] : mapping) {
    if (numbers.size() == MAX_CHART_VALUES) break;
    if (!value.is_number()) continue;
    labels.push_back(key);
    numbers.push_back(value.as_double());
  }
  // The empty map is the sign for "nothing to chart" that _run tests for, so it must not be
  // replaced by a record with empty lists.
  if (numbers.empty()) return {};
  return chart(rt::Value(std::move(labels)), std::move(numbers));
}

rt::Map from_list(const rt::List& items) {
  // One item that is no number rejects the whole list, even past the cut, unlike a mapping, where
  // it is skipped. An empty list passes the test and gives a record with no values, which is still
  // drawn.
  if (!std::all_of(items.begin(), items.end(), [](const rt::Value& v) { return v.is_number(); })) return {};
  rt::List values = first_values(items);
  rt::List labels = point_labels(values.size());
  return chart(rt::Value(std::move(labels)), std::move(values));
}

rt::Map from_text(const std::string& text) {
  // An unresolved reference is still a text, and without this check the characters of the
  // reference itself would be counted and charted.
  if (text.starts_with(utils::langgraph::TOOL_OUTPUT_REFERENCE_PREFIX))
    throw rt::ValueError("unresolved tool output reference " + rt::Value(text).repr());
  // Each letter or digit with its count, in order of first occurrence.
  std::vector<std::pair<std::string, std::int64_t>> counts;
  const std::string_view head = rt::utf8::truncate(text, MAX_TEXT_CHART_CHARACTERS);
  for (std::size_t pos = 0; pos < head.size();) {
    const rt::utf8::Decoded c = rt::utf8::decode(head, pos);
    if (c.valid && rt::unicode::is_alnum(c.code_point)) {
      const std::string character(head.substr(pos, c.size));
      // The linear search keeps the entries in order of first occurrence, which the sort below
      // relies on for ties. Upper and lower case count as different characters.
      auto found =
          std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == character; });
      if (found == counts.end())
        counts.emplace_back(character, 1);
      else
        ++found->second;
    }
    // Moves on by the decoded size for skipped and invalid characters too, so the loop advances
    // through the text whatever it holds.
    pos += c.size;
  }
  if (counts.empty()) return {};
  // Stable, so equal counts stay in order of first occurrence: "Hello" gives l 2, then H, e and o
  // with 1 each. Sorting before the cut makes the most frequent characters the ones that are kept.
  std::stable_sort(counts.begin(), counts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  rt::List labels, values;
  for (std::size_t i = 0; i < std::min(counts.size(), MAX_CHART_VALUES); ++i) {
    labels.push_back(counts[i].first);
    values.push_back(counts[i].second);
  }
  return chart(rt::Value(std::move(labels)), std::move(values));
}

// Builds the answers that carry no artifact, namely no data and failure; a finished chart goes
// through create_artifact_command instead.
std::shared_ptr<lg::Command> command(std::string result, rt::Map metadata) {
  return std::make_shared<lg::Command>(
      rt::Value::map({{"result", std::move(result)}, {"metadata", rt::Value(std::move(metadata))}}));
}

// The title in lower case with "_" for each blank, then "_" and the chart type, made a safe name.
std::string chart_file_stem(const std::string& title, const std::string& chart_type) {
  // "Q1 Sales" as a bar chart gives "q1_sales_bar" for safe_file_stem; _run adds the file ending
  // later, once it knows what was drawn.
  std::string stem = rt::unicode::to_lower(title);
  std::replace(stem.begin(), stem.end(), ' ', '_');
  return detail::safe_file_stem(stem + "_" + chart_type, "chart");
}

}  // namespace

lc::ToolSchema chart_input_schema() {
  return lc::ToolSchema::Builder("ChartInput")
      .field("data_source", lc::arg_any("Data to visualize (can be a reference like $tool_output.xyz)"), true)
      .field("chart_type", lc::arg_string("Type of chart to generate (bar or line).")
                               .with_default("bar")
                               .pattern("^(bar|line)$"))
      .field("title", lc::arg_string("Title for the visualization").with_default("Chart"))
      .build();
}

DataVisualizerTool::DataVisualizerTool(ToolFields fields)
    : BaseTool(
          fields.name.value_or("data_visualizer"),
          fields.description.value_or("Create visual charts from data (supports tool output references)"),
          chart_input_schema()) {}

// Picks the extractor by the kind of value. Text is not parsed, so even JSON text is charted by
// its character counts; a kind not listed here, such as a lone number, gives the empty map.
rt::Map DataVisualizerTool::_extract_chart_data(const rt::Value& data_source) const {
  if (data_source.is_map()) return from_mapping(data_source.as_map());
  if (data_source.is_list()) return from_list(data_source.as_list());
  if (data_source.is_text()) return from_text(data_source.as_text());
  return {};
}

std::shared_ptr<lg::Command> DataVisualizerTool::_run(const rt::Value& data_source,
                                                      const std::string& chart_type,
                                                      const std::string& title) const {
  try {
    const rt::Map chart_data = _extract_chart_data(data_source);
    if (chart_data.empty())
      return command("❌ Cannot create " + chart_type + " chart: No valid data found",
                     rt::Map{{"error", "No valid data found"}});
    rt::Bytes image = _create_chart_image(chart_data, chart_type, title);
    // Safe to read with at(), since a record that is not empty comes from chart(), which puts a
    // list under "values". Counted after the cut, so the number is that of the values kept, not of
    // those supplied.
    const auto points = static_cast<std::int64_t>(chart_data.at("values").as_list().size());
    // Without the image library the renderer gives the text chart, which goes out as what it is.
    const bool png = std::string_view(image.data()).starts_with(kPngSignature);
    rt::Map visualization{
        {"success", true}, {"chart_type", chart_type}, {"title", title}, {"data_points", points}};
    // The image is moved away in this call, so its signature has to be tested beforehand; the file
    // ending and the MIME type both follow from that one test and cannot disagree.
    return utils::create_artifact_command(
        "✅ Created " + chart_type + " chart '" + title + "' with " + std::to_string(points) + " data points",
        rt::Value(std::move(image)), chart_file_stem(title, chart_type) + (png ? ".png" : ".txt"),
        rt::unicode::capitalize(chart_type) + " chart: " + title,
        std::string(rt::to_string(png ? MimeType::IMAGE_PNG : MimeType::TEXT_PLAIN)),
        rt::Value(rt::Map{{"visualization", rt::Value(std::move(visualization))}}));
  } catch (...) {
    const std::string message = rt::error_text(rt::current_ordinary_error());
    return command("❌ Error creating visualization: " + message, rt::Map{{"error", message}});
  }
}

rt::Awaitable<std::shared_ptr<lg::Command>> DataVisualizerTool::_arun(rt::Value data_source,
                                                                      std::string chart_type,
                                                                      std::string title) const {
  // The closure takes over all three arguments, so they last as long as the work on the other
  // thread; the tool is held by pointer and must outlive it.
  auto work = [this, data_source = std::move(data_source), chart_type = std::move(chart_type),
               title = std::move(title)] { return _run(data_source, chart_type, title); };
  co_return co_await detail::on_worker(*this, std::move(work));
}

rt::Awaitable<rt::Value> DataVisualizerTool::arun(rt::Map args, lc::RunnableConfig) {
  // Kept as a value and not made text like the other two, because _extract_chart_data chooses by
  // its kind.
  rt::Value data_source = args.get("data_source");
  std::string chart_type = args.get("chart_type").str();
  std::string title = args.get("title").str();
  co_return rt::Value(co_await _arun(std::move(data_source), std::move(chart_type), std::move(title)));
}

}  // namespace ornil_agents::examples::tools
