// The data visualizer's charts: the pictures' geometry read back from their pixels, pictures that
// must come out the same (cuts, value labels), and the text chart's exact layout.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "examples/tools/data_visualization_tool.hpp"
#include "examples/tools/detail/canvas.hpp"
#include "examples/tools/tests/pictures.hpp"
#include "runtime/value/errors.hpp"

namespace {

namespace rt = ornil::rt;
using namespace example_tools_test;
using ornil_agents::examples::tools::DataVisualizerTool;

rt::Map chart(rt::List labels, rt::List values) {
  return rt::Map{{"labels", rt::Value(std::move(labels))}, {"values", rt::Value(std::move(values))}};
}

class ExampleToolsChartRendering : public ::testing::Test {
 protected:
  // The chart's PNG, decoded after its header was checked, and kept under `name`.
  Picture draw(const rt::Map& data, const std::string& type, const std::string& title,
               const std::string& name) {
    const std::string png = tool._create_chart_image(data, type, title).data();
    keep_picture(png, name);
    Picture picture = decode_png(png);
    EXPECT_EQ(picture.width, 400u);
    EXPECT_EQ(picture.height, 300u);
    EXPECT_EQ(picture.bit_depth, 8);
    EXPECT_EQ(picture.colour_type, 2);
    return picture;
  }
  std::string bytes(const rt::Map& data, const std::string& type = "bar", const std::string& title = "T") {
    return tool._create_chart_image(data, type, title).data();
  }
  DataVisualizerTool tool;
};

TEST_F(ExampleToolsChartRendering, BarsStandOnTheBaselineScaledFromTheSmallestToTheLargestValue) {
  SKIP_WITHOUT_PICTURES();
  const Picture p =
      draw(chart({"A", "B", "C"}, {1000, 2000, 3000}), "bar", "Quarterly", "bars_1000_2000_3000.png");
  ASSERT_TRUE(p.decoded);
  // Slots of 113: bars (42, 260)-(151, 260) flat, (155, 150)-(264, 260), (268, 40)-(377, 260).
  EXPECT_EQ(p.at(210, 200), kBarBlue);
  EXPECT_EQ(p.at(320, 100), kBarBlue);
  EXPECT_EQ(p.at(155, 150), kBlack);  // outline corners
  EXPECT_EQ(p.at(264, 260), kBlack);
  EXPECT_EQ(p.at(268, 40), kBlack);
  EXPECT_EQ(p.at(154, 200), kWhite);  // between two bars
  EXPECT_EQ(p.at(210, 149), kWhite);  // just above the middle bar
  EXPECT_EQ(p.at(100, 260), kBlack);  // the smallest value's bar is one flat row
  EXPECT_EQ(p.at(100, 200), kWhite);
  EXPECT_EQ(p.at(100, 259), kWhite);
  EXPECT_EQ(p.at(5, 295), kWhite);
  // The title at (10, 10) and each label under its bar at (x + 2, 265).
  EXPECT_GT(p.count(10, 10, 80, 24, dark), 0);
  EXPECT_GT(p.count(42, 265, 52, 279, dark), 0);
  EXPECT_GT(p.count(268, 265, 278, 279, dark), 0);
  EXPECT_EQ(p.count(0, 30, 39, 299, dark), 0);  // nothing left of the chart area
}

TEST_F(ExampleToolsChartRendering, EqualValuesLieFlatAndFewerLabelsThanValuesDrawFewerBars) {
  SKIP_WITHOUT_PICTURES();
  const Picture flat = draw(chart({"A", "B", "C"}, {7, 7, 7}), "bar", "Flat", "bars_equal.png");
  ASSERT_TRUE(flat.decoded);
  for (int x : {100, 210, 320}) {
    EXPECT_EQ(flat.at(x, 260), kBlack);
    EXPECT_EQ(flat.at(x, 259), kWhite);
  }
  // Three labels for five values: slots of 68 (340 / 5), three bars, the fourth slot empty.
  const Picture three =
      draw(chart({"A", "B", "C"}, {1, 2, 3, 5, 4}), "bar", "Three of five", "bars_three_of_five.png");
  ASSERT_TRUE(three.decoded);
  EXPECT_EQ(three.at(200, 200), kBarBlue);  // the third bar, (178, 150)-(242, 260)
  EXPECT_EQ(three.at(270, 100), kWhite);    // where the fourth, the largest, would stand
  // No labels: nothing but the title.
  const Picture none = draw(chart({}, {1, 2, 3}), "bar", "No labels", "bars_without_labels.png");
  ASSERT_TRUE(none.decoded);
  EXPECT_EQ(none.count(0, 30, 399, 299, [](Rgb c) { return c != kWhite; }), 0);
  // Labels that are no list count as none.
  rt::Map odd = chart({}, {1, 2, 3});
  odd.set("labels", "ABC");
  EXPECT_EQ(bytes(odd), bytes(chart({}, {1, 2, 3})));
}

TEST_F(ExampleToolsChartRendering, ALineRunsThroughEveryPointWithAMarkerAndAValueLabel) {
  SKIP_WITHOUT_PICTURES();
  const Picture p = draw(chart({"A", "B"}, {10, 20}), "line", "Line", "line_10_20.png");
  ASSERT_TRUE(p.decoded);
  // Points (40, 260) and (380, 40): the line's middle, the markers outlined black.
  EXPECT_EQ(p.at(210, 150), kLineOrange);
  EXPECT_EQ(p.at(40, 260), kLineOrange);
  EXPECT_EQ(p.at(37, 260), kBlack);
  EXPECT_EQ(p.at(380, 40), kLineOrange);
  EXPECT_EQ(p.at(383, 40), kBlack);
  // Value labels 10 at (30, 245) and 20 at (370, 25).
  EXPECT_GT(p.count(30, 245, 45, 256, dark), 0);
  EXPECT_GT(p.count(370, 25, 385, 36, dark), 0);

  // One value: its marker on the baseline at (40, 260) and no line.
  const Picture one = draw(chart({"A"}, {5}), "line", "One", "line_one_value.png");
  ASSERT_TRUE(one.decoded);
  EXPECT_EQ(one.at(40, 260), kLineOrange);
  EXPECT_LE(one.count(0, 0, 399, 299, kLineOrange), 49);
  EXPECT_EQ(one.count(50, 30, 399, 299, kLineOrange), 0);
  // A line chart draws every value, labels or none.
  EXPECT_GT(p.count(100, 100, 300, 240, kLineOrange), 0);
  EXPECT_EQ(bytes(chart({}, {10, 20}), "line"), bytes(chart({"A", "B"}, {10, 20}), "line"));
}

TEST_F(ExampleToolsChartRendering, ValueLabelsAreRoundedToATenthAndIntegersStayIntegers) {
  SKIP_WITHOUT_PICTURES();
  // Two values always stand at the bottom and the top, so only their labels can tell charts apart.
  EXPECT_EQ(bytes(chart({}, {3.14159, 2.25}), "line"), bytes(chart({}, {3.1, 2.2}), "line"));
  EXPECT_EQ(bytes(chart({}, {2.35, 1.0}), "line"), bytes(chart({}, {2.4, 1.0}), "line"));  // 2.35 lies above
  EXPECT_NE(bytes(chart({}, {3.14159, 2.25}), "line"), bytes(chart({}, {3.2, 2.3}), "line"));
  EXPECT_NE(bytes(chart({}, {2500, 1000}), "line"),
            bytes(chart({}, {2500.0, 1000.0}), "line"));  // 2500 and 2500.0
  EXPECT_EQ(bytes(chart({}, {2.0, 1.0}), "line"), bytes(chart({}, {2.04, 0.96}), "line"));
}

TEST_F(ExampleToolsChartRendering, TitlesAndLabelsAreCutInCharacters) {
  SKIP_WITHOUT_PICTURES();
  const std::string forty = "Quarterly revenue of every région, 2024 ";  // 40 characters, one of two bytes
  ASSERT_EQ(forty.size(), 41u);
  EXPECT_EQ(bytes(chart({"A"}, {1}), "bar", forty + "and beyond"), bytes(chart({"A"}, {1}), "bar", forty));
  EXPECT_NE(bytes(chart({"A"}, {1}), "bar", forty.substr(0, 30)), bytes(chart({"A"}, {1}), "bar", forty));
  EXPECT_EQ(bytes(chart({"Électricité"}, {1})), bytes(chart({"Électric"}, {1})));
  // A label of any kind is drawn by its text form.
  EXPECT_EQ(bytes(chart({42, rt::Value()}, {1, 2})), bytes(chart({"42", "None"}, {1, 2})));
  // Ten of twelve labels are drawn for ten values.
  rt::List twelve, ten;
  for (int i = 1; i <= 12; ++i) twelve.push_back("L" + std::to_string(i));
  ten.assign(twelve.begin(), twelve.begin() + 10);
  rt::List values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(bytes(chart(twelve, values)), bytes(chart(ten, values)));
}

TEST_F(ExampleToolsChartRendering, NoValuesShowTheTitleAndTheNoDataMessageInRed) {
  SKIP_WITHOUT_PICTURES();
  const Picture p = draw(chart({}, {}), "bar", "Empty", "no_data.png");
  ASSERT_TRUE(p.decoded);
  EXPECT_GT(p.count(40, 90, 200, 104, reddish), 0);
  EXPECT_GT(p.count(10, 10, 60, 24, dark), 0);
  EXPECT_EQ(p.count(0, 120, 399, 299, [](Rgb c) { return c != kWhite; }), 0);
  EXPECT_EQ(bytes(rt::Map{}), bytes(chart({}, {})));  // a missing "values" is none
}

TEST_F(ExampleToolsChartRendering, ValuesThatCannotBeScaledRaise) {
  SKIP_WITHOUT_PICTURES();
  struct Case {
    rt::Map data;
    const char* kind;
  };
  const Case cases[] = {
      {chart({"A", "B"}, {1, "2"}), "TypeError"},
      {chart({"A"}, {rt::Value::list({1})}), "TypeError"},
      {rt::Map{{"values", 5}}, "TypeError"},
      {chart({"A", "B"}, {1e308, -1e308}), "ValueError"},
      {chart({"A", "B"}, {1, std::numeric_limits<double>::infinity()}), "ValueError"},
      {chart({"A"}, {std::nan("")}), "ValueError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rt::Value(c.data).repr());
    try {
      tool._create_chart_image(c.data, "line", "T");
      ADD_FAILURE() << "drawn";
    } catch (const rt::Error& e) {
      EXPECT_EQ(e.type_name(), c.kind) << e.what();
    }
  }
}

std::string text_chart(const rt::Map& data, const std::string& type = "bar",
                       const std::string& title = "Sales") {
  return DataVisualizerTool()._create_text_chart(data, type, title).data();
}

TEST_F(ExampleToolsChartRendering, TheTextChartLinesUpLabelsBarsAndValuesAtFixedWidths) {
  struct Case {
    const char* label;
    rt::Map data;
    std::string text;
  };
  const std::string header = "=== Sales ===\nChart Type: bar\n";
  const Case cases[] = {
      {"shares of the largest", chart({"Jan", "Feb"}, {2500, 5000}),
       header + "Data Points: 2\n\nJan        |██████████          | 2500\nFeb        |████████████████████| "
                "5000"},
      {"floats keep their point", chart({"Jan"}, {2500.0}),
       header + "Data Points: 1\n\nJan        |████████████████████| 2500.0"},
      {"labels cut and padded in characters", chart({"Électricité", "Ünïcödé"}, {1, 4}),
       header + "Data Points: 2\n\nÉlectricit |█████               | 1\nÜnïcödé    |████████████████████| 4"},
      {"a negative value's bar is empty", chart({"a", "b"}, {-3, 6}),
       header +
           "Data Points: 2\n\na          |                    | -3\nb          |████████████████████| 6"},
      {"all values at or below 0: every bar empty", chart({"a", "b"}, {0, -1}),
       header +
           "Data Points: 2\n\na          |                    | 0\nb          |                    | -1"},
      {"three labels for five values", chart({"a", "b", "c"}, {1, 1, 1, 1, 1}),
       header + "Data Points: 5\n\na          |████████████████████| 1\nb          |████████████████████| 1\n"
                "c          |████████████████████| 1"},
      {"values without labels end on the empty line", chart({}, {1, 2}), header + "Data Points: 2\n"},
      {"no values", chart({"a"}, {}), header + "Data Points: 0\n\nNo data to display"},
      {"booleans are numbers", chart({"yes", "no"}, {true, false}),
       header + "Data Points: 2\n\nyes        |████████████████████| True\nno         |                    | "
                "False"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(text_chart(c.data), c.text);
  }
  // The title whole, the chart type as given.
  const std::string long_title(60, 'x');
  EXPECT_EQ(text_chart(chart({}, {}), "pie", long_title),
            "=== " + long_title + " ===\nChart Type: pie\nData Points: 0\n\nNo data to display");
  EXPECT_THROW(text_chart(chart({5}, {1})), rt::TypeError);
}

TEST_F(ExampleToolsChartRendering, WithoutTheImageLibraryTheChartImageIsTheTextChart) {
  ImageLibraryMissing missing;
  const rt::Map data = chart({"Jan", "Feb"}, {2500, 5000});
  EXPECT_EQ(tool._create_chart_image(data, "bar", "Sales").data(), text_chart(data));
}

}  // namespace
