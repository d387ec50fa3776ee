// image_generator: a picture filled with one colour with a line of white text centred on it, given
// back as a PNG file artifact beside a short confirmation for the model.
//
//   auto tool = std::make_shared<ImageArtifactTool>();
//   rt::Value response = tool->_run(400, 300, "blue", "Sample Image", "generated_image");
//   // {"result": "I have generated a 400x300 blue image with the text 'Sample Image'.",
//   //  "artifacts": [generated_image.png]}
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "examples/tools/detail/canvas.hpp"
#include "examples/tools/tool_fields.hpp"
#include "platform/chat/base_tool.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::examples::tools {

// The argument schema "ImageArtifactInput": `width` and `height` (100 to 1000, default 400 and 300),
// `color` (default "blue"), `text` (default "Sample Image") and `image_name` (default
// "generated_image").
ornil::lc::ToolSchema image_artifact_input_schema();

// Tool that generates simple images with artifact support.
class ImageArtifactTool : public ornil::lc::BaseTool {
 public:
  explicit ImageArtifactTool(ToolFields fields = {});
  std::string type_name() const override { return "ImageArtifactTool"; }

  // Generate an image synchronously: the response {"result", "artifacts"} of
  // create_artifact_response (which warns that it is deprecated): "I have generated a <w>x<h>
  // <color> image with the text '<text>'." and the PNG as "<image_name>.png" (made a safe file name;
  // ".png" always added), "image/png", described "Generated <w>x<h> <color> image with text:
  // <text>". Without the image library the text "Error: Image library (cairo) is not available.
  // Cannot generate images.". ValueError for a colour the parser does not know; unchecked otherwise
  // (a direct call).
  ornil::rt::Value _run(std::int64_t width = 400, std::int64_t height = 300,
                        const std::string& color = "blue", const std::string& text = "Sample Image",
                        const std::string& image_name = "generated_image") const;
  // Generate an image asynchronously: _run on the worker pool.
  ornil::rt::Awaitable<ornil::rt::Value> _arun(std::int64_t width = 400, std::int64_t height = 300,
                                               std::string color = "blue", std::string text = "Sample Image",
                                               std::string image_name = "generated_image") const;

  // Where the text's top-left corner goes to centre its measured box (without a font: 6 pixels a
  // character by 11), halves rounded down, so a text wider than the picture starts left of it.
  static detail::Point text_origin(std::int64_t width, std::int64_t height, const std::string& text,
                                   const std::optional<detail::TextBox>& box);

 protected:
  ornil::rt::Awaitable<ornil::rt::Value> arun(ornil::rt::Map args, ornil::lc::RunnableConfig config) override;
};

}  // namespace ornil_agents::examples::tools
