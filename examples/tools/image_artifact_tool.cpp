/*
 * Draws one line of white text centred on a single-colour picture and answers with the PNG as an
 * artifact. A call with an argument map enters at arun, which reads the arguments and passes them
 * to _arun; that hands _run to the worker pool, and _run draws on one Canvas made for the call.
 * _run can also be called directly, and then nothing in it enforces the size bounds of the schema.
 * The class adds no fields of its own, so one call leaves nothing behind for the next.
 */
#include "examples/tools/image_artifact_tool.hpp"

#include <utility>

#include "examples/tools/detail/file_name.hpp"
#include "examples/tools/detail/on_worker.hpp"
#include "ornil_agents/a2a/types.hpp"
#include "ornil_agents/utils/artifact_helpers.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/to_integer.hpp"

namespace ornil_agents::examples::tools {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
using ornil_agents::a2a::MimeType;

namespace {

// The default image name, also the name of an image given an empty one.
constexpr const char* DEFAULT_IMAGE_NAME = "generated_image";

// Floors a / 2, where plain integer division would round a negative half towards zero: 7 gives 3,
// and -7 gives -((7 + 1) / 2) = -4.
std::int64_t half_down(std::int64_t a) { return a >= 0 ? a / 2 : -((-a + 1) / 2); }

}  // namespace

lc::ToolSchema image_artifact_input_schema() {
  return lc::ToolSchema::Builder("ImageArtifactInput")
      .description("Input schema for image artifact tool.")
      .field("width",
             lc::arg_integer("Width of the image in pixels").with_default(400).minimum(100).maximum(1000))
      .field("height",
             lc::arg_integer("Height of the image in pixels").with_default(300).minimum(100).maximum(1000))
      .field("color", lc::arg_string("Primary color for the image").with_default("blue"))
      .field("text", lc::arg_string("Text to display on the image").with_default("Sample Image"))
      .field("image_name", lc::arg_string("Name for the generated image").with_default(DEFAULT_IMAGE_NAME))
      .build();
}

ImageArtifactTool::ImageArtifactTool(ToolFields fields)
    : BaseTool(fields.name.value_or("image_generator"),
               fields.description.value_or("Generate simple images with text and colors"),
               image_artifact_input_schema()) {}

detail::Point ImageArtifactTool::text_origin(std::int64_t width, std::int64_t height, const std::string& text,
                                             const std::optional<detail::TextBox>& box) {
  // Without a measured box the width is estimated from the UTF-8 length, not the byte count:
  // "Sample Image" has 12 characters, so on a 400x300 picture it counts as 72 by 11 and starts at
  // (164, 144).
  const std::int64_t text_width =
      box ? box->right - box->left : 6 * static_cast<std::int64_t>(rt::utf8::length(text));
  const std::int64_t text_height = box ? box->bottom - box->top : 11;
  return {static_cast<double>(half_down(width - text_width)),
          static_cast<double>(half_down(height - text_height))};
}

rt::Value ImageArtifactTool::_run(std::int64_t width, std::int64_t height, const std::string& color,
                                  const std::string& text, const std::string& image_name) const {
  // Tested before the canvas is made, so that a missing library gives a response the model can
  // read.
  if (!detail::image_library_available())
    return rt::Value(
        utils::create_error_response("Image library (cairo) is not available. Cannot generate images."));
  detail::Canvas canvas(width, height, detail::parse_color(color));
  // The text is measured on the canvas it will be drawn on, so the canvas has to exist first.
  const detail::Point origin = text_origin(width, height, text, canvas.text_box(text));
  canvas.text(origin.x, origin.y, text, detail::kWhite);
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  return rt::Value(utils::create_artifact_response(
      "I have generated a " + size + " " + color + " image with the text '" + text + "'.",
      rt::Value(rt::Bytes(canvas.png())), detail::safe_file_stem(image_name, DEFAULT_IMAGE_NAME) + ".png",
      "Generated " + size + " " + color + " image with text: " + text,
      std::string(rt::to_string(MimeType::IMAGE_PNG))));
}

rt::Awaitable<rt::Value> ImageArtifactTool::_arun(std::int64_t width, std::int64_t height, std::string color,
                                                  std::string text, std::string image_name) const {
  // The lambda owns the strings but holds the tool by bare pointer, so the tool must stay alive
  // until the work has ended.
  auto work = [this, width, height, color = std::move(color), text = std::move(text),
               image_name = std::move(image_name)] { return _run(width, height, color, text, image_name); };
  co_return co_await detail::on_worker(*this, std::move(work));
}

rt::Awaitable<rt::Value> ImageArtifactTool::arun(rt::Map args, lc::RunnableConfig) {
  const std::int64_t width = rt::to_integer(args.get("width"), "width");
  const std::int64_t height = rt::to_integer(args.get("height"), "height");
  std::string color = args.get("color").str();
  std::string text = args.get("text").str();
  std::string image_name = args.get("image_name").str();
  co_return co_await _arun(width, height, std::move(color), std::move(text), std::move(image_name));
}

}  // namespace ornil_agents::examples::tools
