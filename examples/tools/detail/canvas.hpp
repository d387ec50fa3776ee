// The picture tools' drawing surface: an RGB picture filled with one colour, on which they draw
// rectangles, lines, ellipses and text, then encode it as PNG. Drawn with cairo; a build without it
// (ORNIL_EXAMPLES_CAIRO=OFF) has no pictures, and each tool then takes the way its description gives
// for a missing image library.
//
//   Canvas canvas(400, 300, kWhite);
//   canvas.rectangle(42, 150, 151, 260, Rgb{76, 120, 168}, kBlack);
//   canvas.line({{40, 260}, {380, 40}}, Rgb{245, 133, 24}, 2);
//   canvas.text(10, 10, "Monthly Sales", kBlack);
//   std::string png = canvas.png();
//
// Coordinates are pixels, (0, 0) the top-left one and y growing downwards. Shapes are drawn without
// antialiasing, so whole-number geometry lands on whole pixels: a rectangle's or an ellipse's box is
// rounded to whole pixels and holds both its corners (its corners may come in either order); lines
// run through pixel centres. Text is placed by its top-left corner, in "sans-serif" at 11 pixels
// (whatever font fontconfig gives for that name), and keeps its antialiasing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "examples/tools/detail/color.hpp"

namespace ornil_agents::examples::tools::detail {

// Whether pictures can be drawn: false in a build without cairo, and while a test pretends so.
bool image_library_available();
// For tests: act as if the image library were missing (true), or present again (false).
void pretend_image_library_missing(bool missing);

// The largest picture each way (cairo's own limit).
inline constexpr std::int64_t MAX_PICTURE_SIZE = 32767;

struct Point {
  double x = 0;
  double y = 0;
};

// A text's ink box when drawn at (0, 0): left, top, right and bottom edges in whole pixels.
struct TextBox {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const TextBox&) const = default;
};

class Canvas {
 public:
  // ModuleNotFoundError when the image library is missing; ValueError for a size outside 1 to
  // MAX_PICTURE_SIZE; RuntimeError when cairo cannot make the picture.
  Canvas(std::int64_t width, std::int64_t height, Rgb background);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  int width() const noexcept;
  int height() const noexcept;

  // The box from (x0, y0) to (x1, y1), filled and then outlined one pixel wide on its edge pixels.
  void rectangle(double x0, double y0, double x1, double y1, std::optional<Rgb> fill,
                 std::optional<Rgb> outline = std::nullopt);
  // The ellipse inscribed in the box, filled and then outlined one pixel wide.
  void ellipse(double x0, double y0, double x1, double y1, std::optional<Rgb> fill,
               std::optional<Rgb> outline = std::nullopt);
  // A line through the points in order (one point draws nothing).
  void line(const std::vector<Point>& points, Rgb colour, double width = 1);

  // Whether a font could be loaded; without one, text draws nothing and has no box.
  bool has_font() const;
  void text(double x, double y, std::string_view text, Rgb colour);
  std::optional<TextBox> text_box(std::string_view text) const;

  // The picture as PNG bytes (8-bit RGB). RuntimeError when cairo reports an error for any drawing
  // so far or for the encoding, so a failed drawing never comes back as a blank picture.
  std::string png() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ornil_agents::examples::tools::detail
