// graph_generator_command: the tiny chart's integer geometry read back from its pixels, the clamped
// sizes, the Command with its "last_chart" metadata, the label check, values kept inside the
// picture, and the schema's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "examples/tools/langchain_graph_artifact_tool.hpp"
#include "examples/tools/tests/pictures.hpp"
#include "examples/tools/tests/tool_calls.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace {

namespace rt = ornil::rt;
namespace lg = ornil::lg;
using namespace example_tools_test;
using ornil_agents::examples::tools::GraphArtifactCommandTool;

Picture tiny(const std::string& type, const std::vector<double>& values, std::int64_t size = 64) {
  std::vector<std::string> labels(values.size(), "x");
  const std::string png =
      GraphArtifactCommandTool::_render_tiny_chart(type, labels, values, size, size).data();
  Picture picture = decode_png(png);
  EXPECT_EQ(picture.width, static_cast<std::uint32_t>(size));
  EXPECT_EQ(picture.height, static_cast<std::uint32_t>(size));
  return picture;
}

// Every pixel of the box has the colour.
void expect_filled(const Picture& p, int x0, int y0, int x1, int y1, Rgb colour) {
  EXPECT_EQ(p.count(x0, y0, x1, y1, colour), (x1 - x0 + 1) * (y1 - y0 + 1))
      << "(" << x0 << ", " << y0 << ")-(" << x1 << ", " << y1 << ")";
}

TEST(ExampleToolsGraphCommand, TheDefaultsGiveA64PixelBarChartAsACommandWithItsMetadata) {
  SKIP_WITHOUT_PICTURES();
  auto tool = std::make_shared<GraphArtifactCommandTool>();
  EXPECT_EQ(tool->name, "graph_generator_command");
  EXPECT_EQ(tool->description,
            "Generate a tiny bar/line chart and return a lightweight PNG artifact using Command.");
  const rt::Value schema(tool->args_schema.json_schema());
  EXPECT_EQ(schema.get("description"),
            rt::Value("Input schema for a tiny bar/line chart artifact tool.\n\n"
                      "Note: width/height are clamped to a small size to keep artifacts "
                      "lightweight."));
  EXPECT_EQ(schema.get("properties"), rt::parse_json(R"json({
    "chart_type": {"type": "string", "description": "Type of chart to generate (bar or line).", "default": "bar",
                   "pattern": "^(bar|line)$"},
    "labels": {"type": "array", "description": "Labels for categories", "items": {"type": "string"},
               "default": ["A", "B", "C"]},
    "values": {"type": "array", "description": "Values corresponding to labels", "items": {"type": "number"},
               "default": [10.0, 20.0, 15.0]},
    "title": {"type": "string", "description": "Chart title (metadata only)", "default": "Chart"},
    "width": {"type": "integer", "description": "Desired image width in px (will be clamped)", "default": 64,
              "minimum": 16, "maximum": 128},
    "height": {"type": "integer", "description": "Desired image height in px (will be clamped)", "default": 64,
               "minimum": 16, "maximum": 128},
    "image_name": {"type": "string", "description": "Base filename (without extension)", "default": "chart"}
  })json"));

  const rt::Value output = rt::run_blocking(tool->ainvoke(rt::Value()));
  const auto command = output.object_as<lg::Command>();
  ASSERT_TRUE(command) << output.repr();
  const rt::Value update = command->update;
  EXPECT_EQ(update.get("result"), rt::Value("Generated tiny bar chart 'Chart' with 3 points as chart.png"));
  EXPECT_EQ(update.get("metadata").repr(),
            rt::Value::map({{"last_chart", rt::Value::map({{"name", "chart.png"},
                                                           {"chart_type", "bar"},
                                                           {"title", "Chart"},
                                                           {"num_points", 3},
                                                           {"size", "64x64"}})}})
                .repr());
  const rt::Value artifact = update.get("artifacts").as_list().at(0);
  EXPECT_EQ(artifact.get("name"), rt::Value("chart.png"));
  EXPECT_EQ(artifact.get("description"), rt::Value("Tiny bar chart: Chart"));
  EXPECT_EQ(artifact.get("mime_type"), rt::Value("image/png"));
  const std::string png = artifact_bytes(artifact);
  keep_picture(png, "chart.png");
  const Picture p = decode_png(png);
  ASSERT_TRUE(p.decoded);
  EXPECT_EQ(p.width, 64u);
  EXPECT_EQ(p.colour_type, 2);
  EXPECT_EQ(p.at(14, 45), kBarBlue);
  EXPECT_EQ(p.at(7, 56), kBlack);  // the horizontal axis
  EXPECT_EQ(p.at(5, 20), kBlack);  // the vertical axis
  // Margins 5, 3, 5, 8: bars (9, 31)-(19, 56), (28, 5)-(38, 56), (46, 18)-(56, 56), drawn over the axis.
  expect_filled(p, 9, 31, 19, 56, kBarBlue);
  expect_filled(p, 28, 5, 38, 56, kBarBlue);
  expect_filled(p, 46, 18, 56, 56, kBarBlue);
  EXPECT_EQ(p.at(8, 40), kWhite);
  EXPECT_EQ(p.at(14, 30), kWhite);
  EXPECT_EQ(p.at(61, 56), kBlack);  // the axes end at (61, 56) and (5, 5)
  EXPECT_EQ(p.at(62, 56), kWhite);
  EXPECT_EQ(p.at(5, 5), kBlack);
  EXPECT_EQ(p.at(5, 4), kWhite);
  // No text, no antialiasing: only the four colours of the drawing.
  EXPECT_EQ(p.count(0, 0, 63, 63, [](Rgb c) { return c != kWhite && c != kBlack && c != kBarBlue; }), 0);
}

TEST(ExampleToolsGraphCommand, SmallestPicturesAndLineChartsFollowTheSameGeometry) {
  SKIP_WITHOUT_PICTURES();
  // 16 by 16: margins 3, 2, 3, 6, bars two pixels wide around their centres.
  const Picture small = tiny("bar", {10, 20, 15}, 16);
  expect_filled(small, 3, 7, 5, 10, kBarBlue);
  expect_filled(small, 7, 3, 9, 10, kBarBlue);
  expect_filled(small, 11, 5, 13, 10, kBarBlue);
  EXPECT_EQ(small.at(6, 8), kWhite);

  const Picture line = tiny("line", {10, 20, 15});
  for (auto [x, y] : {std::pair{14, 31}, {33, 5}, {51, 18}}) {
    expect_filled(line, x - 1, y - 1, x + 1, y + 1, kLineOrange);  // each marker a 3 by 3 disc
  }
  EXPECT_EQ(line.at(23, 18), kLineOrange);  // on the line from (14, 31) to (33, 5)
  // One value: no line, one marker of 3 by 3 pixels.
  const Picture one = tiny("line", {10});
  EXPECT_EQ(one.count(0, 0, 63, 63, kLineOrange), 9);
  expect_filled(one, 32, 4, 34, 6, kLineOrange);
  // Any other type than "bar" is a line chart.
  const Picture pie = tiny("pie", {10, 20, 15});
  EXPECT_EQ(pie.count(0, 0, 63, 63, kBarBlue), 0);
  EXPECT_GT(pie.count(0, 0, 63, 63, kLineOrange), 0);
}

TEST(ExampleToolsGraphCommand, ValuesAreScaledAgainstTheLargestAndOneAndKeptInsideThePicture) {
  SKIP_WITHOUT_PICTURES();
  // Below 1.0 they scale against 1.0: 0.5 is half the plot height, truncated (25 pixels).
  const Picture half = tiny("bar", {0.5, 0.25, 0.1});
  EXPECT_EQ(half.at(14, 31), kBarBlue);
  EXPECT_EQ(half.at(14, 30), kWhite);
  // Zero: a bar of no height, its top on the axis.
  const Picture zero = tiny("bar", {0, 0, 0});
  EXPECT_EQ(zero.at(14, 56), kBarBlue);
  EXPECT_EQ(zero.at(14, 55), kWhite);
  // Negative and huge values hang below the axis down to the last row, no further.
  const Picture negative = tiny("bar", {10, -1000, -1e308});
  EXPECT_EQ(negative.at(33, 63), kBarBlue);
  EXPECT_EQ(negative.at(51, 63), kBarBlue);
  EXPECT_EQ(negative.at(33, 50), kWhite);
  const Picture low_line = tiny("line", {10, -1e308});
  EXPECT_EQ(low_line.at(47, 63), kLineOrange);  // the second point, (47, 63): on the last row
  // A value that is not finite is refused before anything is drawn.
  for (double bad :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), std::nan("")}) {
    EXPECT_THROW(GraphArtifactCommandTool::_render_tiny_chart("bar", {"a"}, {bad}, 64, 64), rt::ValueError);
    EXPECT_THROW(
        GraphArtifactCommandTool()._run("bar", std::vector<std::string>{"a"}, std::vector<double>{bad}),
        rt::ValueError);
  }
}

TEST(ExampleToolsGraphCommand, SizesAreClampedAndLabelsMustMatchTheValues) {
  SKIP_WITHOUT_PICTURES();
  auto tool = std::make_shared<GraphArtifactCommandTool>();
  struct Size {
    std::int64_t width, height;
    const char* size;
  };
  for (const Size& s : {Size{100, 128, "64x64"}, Size{16, 40, "16x40"}, Size{10, 1000, "16x64"}}) {
    SCOPED_TRACE(s.size);
    const rt::Value update =
        tool->_run("bar", std::nullopt, std::nullopt, "Chart", s.width, s.height)->update;
    EXPECT_EQ(update.get("metadata").get("last_chart").get("size"), rt::Value(s.size));
    const Picture p = decode_png(artifact_bytes(update.get("artifacts").as_list()[0]));
    EXPECT_EQ(std::to_string(p.width) + "x" + std::to_string(p.height), s.size);
  }
  const rt::Value mismatch =
      rt::Value::map({{"result", "Invalid input: labels and values must be non-empty and equal length."}});
  EXPECT_EQ(tool->_run("bar", std::vector<std::string>{"A", "B"})->update, mismatch);
  EXPECT_EQ(tool->_run("bar", std::vector<std::string>{}, std::vector<double>{1, 2})->update, mismatch);
  // Empty labels become A, B and C for three values; the count is the labels'.
  const rt::Value update =
      tool->_run("line", std::vector<std::string>{}, std::vector<double>{1, 2, 3}, "Trend")->update;
  EXPECT_EQ(update.get("result"), rt::Value("Generated tiny line chart 'Trend' with 3 points as chart.png"));
  EXPECT_EQ(update.get("artifacts").as_list()[0].get("description"), rt::Value("Tiny line chart: Trend"));
  // The image name is made a safe file name wherever it shows.
  const rt::Value safe = tool->_run("bar", std::nullopt, std::nullopt, "Chart", 64, 64, "../../x")->update;
  EXPECT_EQ(safe.get("artifacts").as_list()[0].get("name"), rt::Value("_._.._x.png"));
  EXPECT_EQ(safe.get("metadata").get("last_chart").get("name"), rt::Value("_._.._x.png"));
  EXPECT_EQ(safe.get("result"), rt::Value("Generated tiny bar chart 'Chart' with 3 points as _._.._x.png"));
  const rt::Value unnamed = tool->_run("bar", std::nullopt, std::nullopt, "Chart", 64, 64, "")->update;
  EXPECT_EQ(unnamed.get("artifacts").as_list()[0].get("name"), rt::Value("chart.png")) << "never .png alone";
}

TEST(ExampleToolsGraphCommand, TheSchemaRefusesBadArgumentsAndAMissingLibraryPropagates) {
  auto tool = std::make_shared<GraphArtifactCommandTool>();
  expect_refused(tool,
                 {
                     {R"({"width": 15})", "width\n  Input should be greater than or equal to 16"},
                     {R"({"height": 129})", "height\n  Input should be less than or equal to 128"},
                     {R"({"chart_type": "pie"})", "chart_type\n  String should match pattern '^(bar|line)$'"},
                     {R"({"values": [1, "2", 3]})", "values.1\n  Input should be a valid number"},
                 });
  ImageLibraryMissing missing;
  EXPECT_THROW(rt::run_blocking(tool->ainvoke(rt::Value())), rt::ModuleNotFoundError);
  // The label check needs no picture.
  EXPECT_EQ(tool->_run("bar", std::vector<std::string>{"A"})->update.get("result"),
            rt::Value("Invalid input: labels and values must be non-empty and equal length."));
}

}  // namespace
