// image_generator: the picture filled with its colour and the text centred on it in white, the
// colour forms the parser takes, safe file names, the missing library's answer, and the schema.
#include <gtest/gtest.h>

#include <string>

#include "examples/tools/detail/color.hpp"
#include "examples/tools/image_artifact_tool.hpp"
#include "examples/tools/tests/pictures.hpp"
#include "examples/tools/tests/tool_calls.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace {

namespace rt = ornil::rt;
namespace tools = ornil_agents::examples::tools;
using namespace example_tools_test;
using tools::ImageArtifactTool;
using tools::detail::parse_color;
using tools::detail::TextBox;

// Passing a null value to ainvoke leaves every argument to its schema default, so the reply, the
// artifact and the decoded pixels must all agree on 400x300, blue and "Sample Image".
TEST(ExampleToolsImage, TheDefaultsDrawSampleImageInWhiteOnBlue) {
  SKIP_WITHOUT_PICTURES();
  auto tool = std::make_shared<ImageArtifactTool>();
  EXPECT_EQ(tool->name, "image_generator");
  EXPECT_EQ(tool->description, "Generate simple images with text and colors");
  // Both sides are compared as parsed values, so the layout of the literal does not matter, but a
  // changed default, bound or description in the tool must be changed here too.
  EXPECT_EQ(rt::Value(tool->args_schema.json_schema()), rt::parse_json(R"({
    "title": "ImageArtifactInput", "type": "object", "description": "Input schema for image artifact tool.",
    "properties": {
      "width": {"type": "integer", "description": "Width of the image in pixels", "default": 400, "minimum": 100, "maximum": 1000},
      "height": {"type": "integer", "description": "Height of the image in pixels", "default": 300, "minimum": 100, "maximum": 1000},
      "color": {"type": "string", "description": "Primary color for the image", "default": "blue"},
      "text": {"type": "string", "description": "Text to display on the image", "default": "Sample Image"},
      "image_name": {"type": "string", "description": "Name for the generated image", "default": "generated_image"}
    }
  })"));

  const rt::Value response = rt::run_blocking(tool->ainvoke(rt::Value()));
  EXPECT_EQ(response.get("result"),
            rt::Value("I have generated a 400x300 blue image with the text 'Sample Image'."));
  const rt::Value artifact = response.get("artifacts").as_list().at(0);
  EXPECT_EQ(artifact.get("artifact_type"), rt::Value("file"));
  EXPECT_EQ(artifact.get("name"), rt::Value("generated_image.png"));
  EXPECT_EQ(artifact.get("description"), rt::Value("Generated 400x300 blue image with text: Sample Image"));
  EXPECT_EQ(artifact.get("mime_type"), rt::Value("image/png"));
  EXPECT_TRUE(artifact.get("metadata").is_null());
  const std::string png = artifact_bytes(artifact);
  keep_picture(png, "generated_image.png");
  const Picture p = decode_png(png);
  ASSERT_TRUE(p.decoded);
  EXPECT_EQ(p.width, 400u);
  EXPECT_EQ(p.height, 300u);
  // In PNG, colour type 2 is truecolour: red, green and blue with no alpha channel.
  EXPECT_EQ(p.colour_type, 2);
  EXPECT_EQ(p.at(5, 5), (Rgb{0, 0, 255}));
  // The text, about 75 by 11 pixels, sits around the centre (200, 150) and nowhere else.
  EXPECT_GT(p.count(160, 140, 240, 160, light), 20);
  // These four bands lie above, below, left and right of the text. The corners given to count are
  // inclusive, so only x 121 to 279 by y 121 to 179 is left unchecked.
  EXPECT_EQ(p.count(0, 0, 399, 120, light), 0);
  EXPECT_EQ(p.count(0, 180, 399, 299, light), 0);
  EXPECT_EQ(p.count(0, 0, 120, 299, light), 0);
  EXPECT_EQ(p.count(280, 0, 399, 299, light), 0);
}

// Calls the placement arithmetic directly and draws nothing, so it needs no picture support and
// has no skip.
TEST(ExampleToolsImage, TheTextIsCentredFromItsMeasuredBoxRoundingDown) {
  // Without a font: 6 pixels a character by 11.
  auto at = [](tools::detail::Point p) { return std::pair{p.x, p.y}; };
  // Ten characters make 60 pixels: (400 - 60) / 2 = 170. The height gives (300 - 11) / 2 = 144.5,
  // rounded down to 144.
  EXPECT_EQ(at(ImageArtifactTool::text_origin(400, 300, "0123456789", std::nullopt)),
            (std::pair{170.0, 144.0}));
  // Characters are counted, not UTF-8 bytes: three characters make 18 pixels and x = 191, where
  // six bytes would make 36 and x = 182.
  EXPECT_EQ(at(ImageArtifactTool::text_origin(400, 300, "ééé", std::nullopt)), (std::pair{191.0, 144.0}));
  // With a box: its width and height; halves rounded towards negative infinity.
  EXPECT_EQ(at(ImageArtifactTool::text_origin(400, 300, "x", TextBox{1, 2, 76, 13})),
            (std::pair{162.0, 144.0}));
  // The box is 301 wide in a picture of 100, so x = -201 / 2 = -100.5. Rounding down gives -101,
  // where truncation towards zero would give -100.
  EXPECT_EQ(at(ImageArtifactTool::text_origin(100, 101, "x", TextBox{0, 0, 301, 12})),
            (std::pair{-101.0, 44.0}));
}

TEST(ExampleToolsImage, EdgeSizesEmptyAndLongTextsAndFileNames) {
  SKIP_WITHOUT_PICTURES();
  auto tool = std::make_shared<ImageArtifactTool>();
  // Each pair puts one side at the schema's minimum and the other at its maximum; unequal sides
  // also reveal a swapped width and height.
  for (auto [width, height] : {std::pair{100, 1000}, std::pair{1000, 100}}) {
    const rt::Value response =
        rt::run_blocking(tool->ainvoke(rt::Value::map({{"width", width}, {"height", height}})));
    const Picture p = decode_png(artifact_bytes(response.get("artifacts").as_list()[0]));
    EXPECT_EQ(p.width, static_cast<std::uint32_t>(width));
    EXPECT_EQ(p.height, static_cast<std::uint32_t>(height));
  }
  // No text: nothing drawn, and the texts end where it would stand.
  rt::Value response = tool->_run(120, 100, "red", "", "blank");
  EXPECT_EQ(response.get("result"), rt::Value("I have generated a 120x100 red image with the text ''."));
  EXPECT_EQ(response.get("artifacts").as_list()[0].get("description"),
            rt::Value("Generated 120x100 red image with text: "));
  Picture p = decode_png(artifact_bytes(response.get("artifacts").as_list()[0]));
  // Every one of the 12000 pixels must be pure red, so even a single stray text pixel fails.
  EXPECT_EQ(p.count(0, 0, 119, 99, Rgb{255, 0, 0}), 120 * 100);
  // A text wider than the picture starts left of it and is cut off at both edges.
  response = tool->_run(100, 100, "black", "A sentence far too long to fit on a picture this narrow", "long");
  const std::string png = artifact_bytes(response.get("artifacts").as_list()[0]);
  keep_picture(png, "image_long_text.png");
  p = decode_png(png);
  // Light pixels in the outermost four columns on each side show that the text runs to both edges,
  // neither shrunk nor wrapped to fit.
  EXPECT_GT(p.count(0, 40, 3, 60, light), 0);
  EXPECT_GT(p.count(96, 40, 99, 60, light), 0);
  // ".png" is always added, to a safe file name.
  struct Case {
    const char* image_name;
    const char* name;
  };
  // Slashes and backslashes become underscores, and so does a leading dot, while later dots stay:
  // ".." with ".png" added is "...png", which ends as "_..png". An empty name falls back to the
  // default one.
  for (const Case& c : {Case{"photo.png", "photo.png.png"}, Case{"../../etc/motd", "_._.._etc_motd.png"},
                        Case{"..", "_..png"}, Case{"a\\b/c", "a_b_c.png"}, Case{"", "generated_image.png"}}) {
    SCOPED_TRACE(c.image_name);
    EXPECT_EQ(tool->_run(100, 100, "blue", "x", c.image_name).get("artifacts").as_list()[0].get("name"),
              rt::Value(c.name));
  }
}

TEST(ExampleToolsImage, ColoursByNameInAnyCaseHexOrRgbAndAnythingElseIsRefusedByName) {
  struct Case {
    const char* text;
    Rgb rgb;
  };
  // A three-digit hex form doubles each digit, so "#0f0" reads as 00, ff, 00. In "#FF8000" the
  // middle pair 80 is 128. The rgb form tolerates spaces around its numbers.
  const Case known[] = {
      {"blue", {0, 0, 255}},
      {"BLUE", {0, 0, 255}},
      {"DarkOrange", {255, 140, 0}},
      {"rebeccapurple", {102, 51, 153}},
      {"gray", {128, 128, 128}},
      {"grey", {128, 128, 128}},
      {"#0f0", {0, 255, 0}},
      {"#FF8000", {255, 128, 0}},
      {"rgb(10, 20, 30)", {10, 20, 30}},
      {"RGB( 255 ,0,  7 )", {255, 0, 7}},
  };
  for (const Case& c : known) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_color(c.text), c.rgb);
  }
  // Near misses of each form: a leading space is not trimmed, a hex form needs a valid digit count
  // and hex digits, and rgb needs exactly three components from 0 to 255.
  for (const char* unknown : {"notacolour", "", " blue", "#12", "#12345g", "rgb(256, 0, 0)", "rgb(1, 2)",
                              "rgb(1, 2, 3, 4)", "rgb(-1, 2, 3)"}) {
    SCOPED_TRACE(unknown);
    try {
      parse_color(unknown);
      // Reached only when parse_color accepts the text. ADD_FAILURE does not leave the test, so
      // the remaining inputs are still tried.
      ADD_FAILURE() << "taken";
    } catch (const rt::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "unknown color specifier: " + rt::Value(unknown).repr());
    }
  }
  // The parser checks stand before this line so that they run even where pictures are unavailable.
  SKIP_WITHOUT_PICTURES();
  const Picture p = decode_png(
      artifact_bytes(ImageArtifactTool()._run(100, 100, "DarkOrange", "").get("artifacts").as_list()[0]));
  EXPECT_EQ(p.at(50, 50), (Rgb{255, 140, 0}));
  // The colour reaches the picture's own call unchecked: a name it does not know fails the call.
  EXPECT_THROW(ImageArtifactTool()._run(400, 300, "notacolour"), rt::ValueError);
}

TEST(ExampleToolsImage, TheSchemaRefusesBadSizesAndEveryCallWarnsOffTheLoop) {
  auto tool = std::make_shared<ImageArtifactTool>();
  // The sizes are one step outside the range 100 to 1000, and a number given as the colour is
  // refused rather than turned into text. None of these calls gets as far as drawing.
  expect_refused(tool, {
                           {R"({"width": 99})", "width\n  Input should be greater than or equal to 100"},
                           {R"({"height": 1001})", "height\n  Input should be less than or equal to 1000"},
                           {R"({"color": 5})", "color\n  Input should be a valid string"},
                       });
  SKIP_WITHOUT_PICTURES();
  const LoggedWarnings warnings = deprecation_warnings(tool, 2);
  // Two calls must give two warnings, so a warning shown only once per process would fail here.
  EXPECT_EQ(warnings.messages.size(), 2u);
  // Without this check the next one would hold trivially for an empty set of threads.
  EXPECT_FALSE(warnings.threads.empty());
  EXPECT_EQ(warnings.threads.count(warnings.loop), 0u);
}

TEST(ExampleToolsImage, WithoutTheImageLibraryTheAnswerIsAnErrorText) {
  // A named local, because the library has to stay missing until the call below has finished.
  ImageLibraryMissing missing;
  EXPECT_EQ(rt::run_blocking(std::make_shared<ImageArtifactTool>()->ainvoke(rt::Value())),
            rt::Value("Error: Image library (cairo) is not available. Cannot generate images."));
}

}  // namespace
