// data_visualizer: the chart data each input form gives, the three results exactly, safe artifact
// names, the text chart standing in without an image library, and the work done off the loop.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "examples/tools/data_visualization_tool.hpp"
#include "examples/tools/tests/pictures.hpp"
#include "examples/tools/tests/tool_calls.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace {

namespace rt = ornil::rt;
namespace lg = ornil::lg;
using namespace example_tools_test;
using ornil_agents::examples::tools::DataVisualizerTool;

// Follows data through the visualizer: _extract_chart_data reduces a source to labels and values,
// or to an empty mapping when nothing can be charted, and _run turns that into a Command. The
// Command's update carries the result text and metadata, plus an artifact when a chart was made,
// and update_of takes it out for the tests to read. Artifact bytes are compared with what the
// drawing methods return when called directly. Tests that need a decoded image are skipped where
// none can be drawn, and one test forces the text chart by making the image library look missing.
rt::Value update_of(const std::shared_ptr<lg::Command>& command) { return command->update; }

TEST(ExampleToolsDataVisualizer, EachInputFormGivesItsChartData) {
  // Fifteen values get fifteen labels although only ten values are kept, so the chart data may
  // hold more labels than values.
  rt::Value fifteen = rt::make_list();
  rt::Value fifteen_labels = rt::make_list();
  for (int i = 1; i <= 15; ++i) {
    fifteen.as_list().push_back(i);
    fifteen_labels.as_list().push_back("Point " + std::to_string(i));
  }
  rt::Value twelve_entries = rt::make_map();
  // Insertion order decides which ten entries stay. Sorted by name, k10, k11 and k12 would come
  // before k2, but the expected labels run from k1 to k10.
  for (int i = 1; i <= 12; ++i) twelve_entries.as_map().set("k" + std::to_string(i), i);
  struct Case {
    const char* label;
    rt::Value source;
    // A null pointer marks the one case whose expected data is built in the loop, from the fifteen
    // labels made above.
    const char* chart;  // JSON; "{}" for nothing chartable
  };
  // A mapping with "values" counts as a record and its contents pass through unchecked, even
  // labels that are a text; another mapping is filtered down to its numeric entries. A list is all
  // or nothing: one text in it makes it unchartable. Texts are counted by character, not by byte,
  // so "é" in "aAé2é, ½!" counts 2. Booleans become 1.0 in a mapping but stay true in a list.
  const Case cases[] = {
      {"a generated record",
       rt::parse_json(R"({"title": "T", "labels": ["Jan", "Feb"], "values": [1, 2], "units": "u"})"),
       R"({"labels": ["Jan", "Feb"], "values": [1, 2]})"},
      {"values without labels: every value gets a label, ten values are kept",
       rt::Value::map({{"values", fifteen}}), nullptr},
      {"labels kept as they are, of any kind", rt::parse_json(R"({"values": [1], "labels": "abc"})"),
       R"({"labels": "abc", "values": [1]})"},
      {"the numeric entries of a mapping, as floats",
       rt::parse_json(R"({"a": 1, "b": "text", "c": 2.5, "d": true})"),
       R"({"labels": ["a", "c", "d"], "values": [1.0, 2.5, 1.0]})"},
      {"the first ten numeric entries", twelve_entries,
       R"({"labels": ["k1","k2","k3","k4","k5","k6","k7","k8","k9","k10"],
           "values": [1.0,2.0,3.0,4.0,5.0,6.0,7.0,8.0,9.0,10.0]})"},
      {"a mapping with nothing numeric", rt::parse_json(R"({"a": "x", "b": null})"), "{}"},
      {"a list of numbers, booleans kept", rt::parse_json(R"([3, 1.5, true])"),
       R"({"labels": ["Point 1", "Point 2", "Point 3"], "values": [3, 1.5, true]})"},
      {"the first ten of a long list", rt::parse_json("[1,2,3,4,5,6,7,8,9,10,11,12]"),
       R"({"labels": ["Point 1","Point 2","Point 3","Point 4","Point 5","Point 6","Point 7","Point 8","Point 9","Point 10"],
           "values": [1,2,3,4,5,6,7,8,9,10]})"},
      {"a list with a text among numbers", rt::parse_json(R"([1, "2", 3])"), "{}"},
      {"an empty list still charts", rt::parse_json("[]"), R"({"labels": [], "values": []})"},
      {"the letters of a text, most frequent first, ties in order", rt::Value("hello world"),
       R"({"labels": ["l", "o", "h", "e", "w", "r", "d"], "values": [3, 2, 1, 1, 1, 1, 1]})"},
      {"case apart, digits and letters of any script", rt::Value("aAé2é, ½!"),
       R"({"labels": ["é", "a", "A", "2", "½"], "values": [2, 1, 1, 1, 1]})"},
      {"ten characters at most", rt::Value("abcdefghijkl"),
       R"({"labels": ["a","b","c","d","e","f","g","h","i","j"], "values": [1,1,1,1,1,1,1,1,1,1]})"},
      {"only the first hundred characters", rt::Value(std::string(100, ' ') + "abc"), "{}"},
      {"blanks and punctuation only", rt::Value("  ... !?"), "{}"},
      {"a number", rt::Value(5), "{}"},
      {"a boolean", rt::Value(true), "{}"},
      {"null", rt::Value(), "{}"},
  };
  const DataVisualizerTool tool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const rt::Value expected = c.chart
                                   ? rt::parse_json(c.chart)
                                   : rt::Value::map({{"labels", fifteen_labels},
                                                     {"values", rt::parse_json("[1,2,3,4,5,6,7,8,9,10]")}});
    const rt::Value got(tool._extract_chart_data(c.source));
    EXPECT_EQ(got, expected) << got.repr();
    // The repr is compared too, so that 1, 1.0 and true are told apart whatever the equality above
    // makes of them. The guard is needed because an empty mapping has no "values" to read.
    if (got.is_map() && got.as_map().contains("values")) {  // integers stay integers, floats floats
      EXPECT_EQ(got.get("values").repr(), expected.get("values").repr());
    }
  }
}

TEST(ExampleToolsDataVisualizer, AChartIsAPngArtifactWithItsTextAndMetadata) {
  SKIP_WITHOUT_PICTURES();
  auto tool = std::make_shared<DataVisualizerTool>();
  EXPECT_EQ(tool->name, "data_visualizer");
  EXPECT_EQ(tool->description, "Create visual charts from data (supports tool output references)");
  EXPECT_FALSE(tool->store_final_output());
  // The raw string needs its "json" delimiter: the description of data_source contains a closing
  // parenthesis followed by a quote, which would end a plain raw string early. That field has no
  // "type" because it takes data of any kind.
  EXPECT_EQ(rt::Value(tool->args_schema.json_schema()), rt::parse_json(R"json({
    "title": "ChartInput", "type": "object",
    "properties": {
      "data_source": {"description": "Data to visualize (can be a reference like $tool_output.xyz)"},
      "chart_type": {"type": "string", "description": "Type of chart to generate (bar or line).", "default": "bar",
                     "pattern": "^(bar|line)$"},
      "title": {"type": "string", "description": "Title for the visualization", "default": "Chart"}
    },
    "required": ["data_source"]
  })json"));

  // The record's own title differs from the title argument passed below, so the checks show that
  // the argument is the one used in the result and the file name.
  const rt::Value record = rt::parse_json(
      R"({"title": "Monthly Sales Data", "labels": ["Jan", "Feb", "Mar"], "values": [1200, 4800, 3100], "units": "dollars"})");
  for (const char* type : {"bar", "line"}) {
    SCOPED_TRACE(type);
    const rt::Value output = rt::run_blocking(tool->ainvoke(
        rt::Value::map({{"data_source", record}, {"chart_type", type}, {"title", "Monthly Sales"}})));
    // Fails the test here if the output is not a Command, before the pointer is dereferenced.
    const auto command = output.object_as<lg::Command>();
    ASSERT_TRUE(command) << output.repr();
    const rt::Value update = command->update;
    EXPECT_EQ(update.as_map().keys(), (std::vector<std::string>{"result", "artifacts", "metadata"}));
    EXPECT_EQ(update.get("result"),
              rt::Value("✅ Created " + std::string(type) + " chart 'Monthly Sales' with 3 data points"));
    // Comparing the text forms also fixes how entries are written, for instance 3 rather than 3.0.
    EXPECT_EQ(update.get("metadata").repr(),
              rt::Value::map({{"visualization", rt::Value::map({{"success", true},
                                                                {"chart_type", type},
                                                                {"title", "Monthly Sales"},
                                                                {"data_points", 3}})}})
                  .repr());
    // Must be fatal, since the next line takes the first element.
    ASSERT_EQ(update.get("artifacts").as_list().size(), 1u);
    const rt::Value artifact = update.get("artifacts").as_list()[0];
    // The title is lowercased with its space turned into an underscore, then the chart type is
    // added: "Monthly Sales" as a bar chart becomes "monthly_sales_bar.png".
    const std::string name = "monthly_sales_" + std::string(type) + ".png";
    EXPECT_EQ(artifact.get("artifact_type"), rt::Value("file"));
    EXPECT_EQ(artifact.get("name"), rt::Value(name));
    EXPECT_EQ(
        artifact.get("description"),
        rt::Value(std::string(type) == "bar" ? "Bar chart: Monthly Sales" : "Line chart: Monthly Sales"));
    EXPECT_EQ(artifact.get("mime_type"), rt::Value("image/png"));
    const std::string png = artifact_bytes(artifact);
    keep_picture(png, "visualizer_" + name);
    const Picture picture = decode_png(png);
    EXPECT_EQ(picture.width, 400u);
    EXPECT_EQ(picture.height, 300u);
    // The record's values, drawn from its labels.
    EXPECT_EQ(png,
              tool->_create_chart_image(tool->_extract_chart_data(record), type, "Monthly Sales").data());
  }
}

TEST(ExampleToolsDataVisualizer, NothingChartableAndFailuresAreResultsNeverErrors) {
  const DataVisualizerTool tool;
  struct Case {
    const char* label;
    rt::Value source;
    // The result is the message with its prefix; the error below is the bare message that goes
    // into the metadata.
    std::string result;
    std::string error;
  };
  const std::string failed = "❌ Error creating visualization: ";
  // The first case ends at extraction, with its own wording; the others share the failure prefix.
  // A record's "values" are not checked by extraction, so the number 5 and the text "two" fail
  // only later. For 1e308 and -1e308 the range would be 2e308, above the largest double of about
  // 1.8e308. Infinity is built in code because JSON has no literal for it. An unresolved reference
  // is a text, so without its own check its letters would be counted and charted.
  const Case cases[] = {
      {"nothing chartable", rt::Value(42), "❌ Cannot create line chart: No valid data found",
       "No valid data found"},
      {"values that are a number", rt::parse_json(R"({"values": 5})"),
       failed + "the data's \"values\" must be a list, got int",
       "the data's \"values\" must be a list, got int"},
      {"a text among the values", rt::parse_json(R"({"values": [1, "two"]})"),
       failed + "chart values must be numbers, got 'two'", "chart values must be numbers, got 'two'"},
      {"values too far apart to scale", rt::parse_json(R"({"values": [1e308, -1e308]})"),
       failed + "chart values too far apart to scale", "chart values too far apart to scale"},
      {"a value that is not finite", rt::Value::list({1, std::numeric_limits<double>::infinity()}),
       failed + "chart values must be finite, got inf", "chart values must be finite, got inf"},
      {"a reference nothing resolved", rt::Value("$tool_output.call_data_1"),
       failed + "unresolved tool output reference '$tool_output.call_data_1'",
       "unresolved tool output reference '$tool_output.call_data_1'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Only a picture scales by the values' range; the text chart has no such limit.
    if (std::string(c.label) == "values too far apart to scale" &&
        !ornil_agents::examples::tools::detail::image_library_available())
      continue;
    const rt::Value update = update_of(tool._run(c.source, "line", "T"));
    // The whole update is compared, so a failed call that still carried an "artifacts" entry would
    // not pass.
    EXPECT_EQ(update,
              rt::Value::map({{"result", c.result}, {"metadata", rt::Value::map({{"error", c.error}})}}))
        << update.repr();
  }
  // The no-data metadata is a fresh mapping every call.
  const rt::Value first = update_of(tool._run(rt::Value(), "bar", "T")).get("metadata");
  // The const covers only the handle, so this changes the mapping the tool returned. Were that
  // mapping shared between calls, the next call would report "changed".
  first.as_map().set("error", "changed");
  EXPECT_EQ(update_of(tool._run(rt::Value(), "bar", "T")).get("metadata"),
            rt::Value::map({{"error", "No valid data found"}}));
}

TEST(ExampleToolsDataVisualizer, AnEmptyListChartsNoDataAndReportsNoPoints) {
  SKIP_WITHOUT_PICTURES();
  // An empty list is not the same as no data: extraction returns empty labels and values, so a
  // chart is still made and reported as a success. Null, by contrast, gives "No valid data found".
  const rt::Value update = update_of(DataVisualizerTool()._run(rt::make_list(), "bar", "Nothing"));
  EXPECT_EQ(update.get("result"), rt::Value("✅ Created bar chart 'Nothing' with 0 data points"));
  const Picture picture = decode_png(artifact_bytes(update.get("artifacts").as_list()[0]));
  // Looks for at least one reddish pixel with x from 40 to 200 and y from 90 to 104, where the
  // empty chart puts its notice. The wording itself is not read.
  EXPECT_GT(picture.count(40, 90, 200, 104, reddish), 0);
}

TEST(ExampleToolsDataVisualizer, ArtifactNamesAreSafeFileNames) {
  struct Case {
    const char* title;
    const char* type;
    std::string name;
  };
  // Separators and control characters become underscores, and so does a leading dot, but later
  // dots stay. "../../etc/passwd" therefore becomes "_._.._etc_passwd" before the type is added.
  // The type is cleaned as well: "../pie" after "x_" gives "x_.._pie", its dots kept because they
  // no longer lead the name.
  const Case cases[] = {
      {"Monthly Sales", "bar", "monthly_sales_bar.png"},
      {"Q1/Q2 Report", "line", "q1_q2_report_line.png"},
      {"../../etc/passwd", "bar", "_._.._etc_passwd_bar.png"},
      {".hidden", "bar", "_hidden_bar.png"},
      {"back\\slash\tand\ncontrol", "bar", "back_slash_and_control_bar.png"},
      {"Ünïcödé Sales", "bar", "ünïcödé_sales_bar.png"},
      // A direct call passes any chart type, and the name stays safe.
      {"x", "../pie", "x_.._pie.png"},
  };
  const DataVisualizerTool tool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const rt::Value update = update_of(tool._run(rt::Value::list({1, 2}), c.type, c.title));
    ASSERT_TRUE(update.contains("artifacts")) << update.repr();
    const std::string name = update.get("artifacts").as_list()[0].get("name").as_text();
    // The table lists the image names. Where the text chart stands in, the four characters of
    // ".png" are cut off and ".txt" takes their place.
    if (ornil_agents::examples::tools::detail::image_library_available())
      EXPECT_EQ(name, c.name);
    else
      EXPECT_EQ(name, c.name.substr(0, c.name.size() - 4) + ".txt");
  }
  // A one-byte letter is used so that the size in bytes below equals the number of characters.
  // Both possible extensions have four characters, so 104 holds with or without the image library.
  const std::string long_title(300, 'a');
  const std::string name = update_of(tool._run(rt::Value::list({1}), "bar", long_title))
                               .get("artifacts")
                               .as_list()[0]
                               .get("name")
                               .as_text();
  EXPECT_EQ(name.size(), 104u);  // 100 characters before the extension
}

TEST(ExampleToolsDataVisualizer, WithoutTheImageLibraryTheTextChartGoesOutAsText) {
  // Kept as a named local so that it lasts to the end of the test. An unnamed temporary would be
  // gone before the tool runs.
  ImageLibraryMissing missing;
  const DataVisualizerTool tool;
  const rt::Value data = rt::parse_json(R"({"labels": ["Jan", "Feb"], "values": [2500, 5000]})");
  const rt::Value update = update_of(tool._run(data, "bar", "Monthly Sales"));
  // The result text is worded as for an image, so only the artifact's name, type and contents
  // reveal the text chart.
  EXPECT_EQ(update.get("result"), rt::Value("✅ Created bar chart 'Monthly Sales' with 2 data points"));
  const rt::Value artifact = update.get("artifacts").as_list()[0];
  EXPECT_EQ(artifact.get("name"), rt::Value("monthly_sales_bar.txt"));
  EXPECT_EQ(artifact.get("mime_type"), rt::Value("text/plain"));
  EXPECT_EQ(artifact.get("description"), rt::Value("Bar chart: Monthly Sales"));
  // The data is already in labels and values form, so it can go to the drawing method directly,
  // without extraction.
  EXPECT_EQ(artifact_bytes(artifact), tool._create_text_chart(data.as_map(), "bar", "Monthly Sales").data());
}

// A label whose text form notes the thread that draws it.
class ThreadNotingLabel : public rt::Object {
 public:
  std::string type_name() const override { return "ThreadNotingLabel"; }
  // Runs when the label is turned into text for the drawing, so the thread it sees is the one
  // doing that work. A later call overwrites the noted thread.
  std::string str() const override {
    drawn_on = std::this_thread::get_id();
    return "label";
  }
  // Mutable because str() is const. The default id stands for no thread and so means "not drawn
  // yet". Nothing guards the field, so it is read only after the run has finished.
  mutable std::thread::id drawn_on;
};

TEST(ExampleToolsDataVisualizer, TheSchemaRefusesBadArgumentsAndDrawingRunsOffTheLoop) {
  auto tool = std::make_shared<DataVisualizerTool>();
  // "pie" is refused by the schema only; a direct call takes any chart type, as the file name test
  // shows.
  expect_refused(tool, {
                           {R"({"data_source": [1], "chart_type": "pie"})",
                            "chart_type\n  String should match pattern '^(bar|line)$'"},
                           {R"({"chart_type": "bar"})", "data_source\n  Field required"},
                       });
  // Placed after the refusals so that they are still checked where no image can be drawn.
  SKIP_WITHOUT_PICTURES();
  auto label = std::make_shared<ThreadNotingLabel>();
  // Labels in a record are kept whatever their kind, so the object reaches the drawing step
  // unconverted and its str() is called there.
  const rt::Value source =
      rt::Value::map({{"values", rt::Value::list({1, 2})}, {"labels", rt::Value::list({label, "b"})}});
  std::thread::id loop;
  // A coroutine lambda keeps its captures in the closure, not in the coroutine's frame. The lambda
  // must therefore outlive the run, which it does as a named local while rt::run waits for the
  // result.
  auto run = [&]() -> rt::Awaitable<rt::Value> {
    // Noted inside the coroutine, so that it is the thread the loop really runs on.
    loop = std::this_thread::get_id();
    rt::Value args = rt::Value::map({{"data_source", source}});
    co_return co_await tool->ainvoke(std::move(args));
  };
  const rt::Value output = rt::run(run());
  EXPECT_EQ(output.object_as<lg::Command>()->update.get("result"),
            rt::Value("✅ Created bar chart 'Chart' with 2 data points"));
  // Shows that the label was drawn at all. Without this, an untouched default id would differ from
  // the loop's thread and the next check would pass for nothing.
  EXPECT_NE(label->drawn_on, std::thread::id());
  EXPECT_NE(label->drawn_on, loop);
}

}  // namespace
