// The drawing surface on cairo: an RGB24 image surface, shapes without antialiasing, the toy font
// API for text, and PNG written into memory.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <utility>

#include "examples/tools/detail/canvas.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::examples::tools::detail {
namespace {

constexpr double kFontSize = 11;

// Cairo takes channels from 0 to 1, so 76 becomes 76 / 255, about 0.298. The colour stays set on
// the context until the next call, so each shape and text sets its own before painting.
void use(cairo_t* cr, Rgb colour) {
  cairo_set_source_rgb(cr, colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0);
}

// The pixel edges of a box given by two corner pixels, in either order, both included.
struct Edges {
  // Right and bottom lie one past the last included pixel, so right - left is the width in pixels.
  double left, top, right, bottom;
};

// Corners (42, 150) and (151, 260) give edges 42, 150, 152 and 261, a box of 110 by 111 pixels.
// The added 1 takes in the far corner's pixel, so two equal corners still give one pixel.
Edges box_edges(double x0, double y0, double x1, double y1) {
  const double ax = std::round(x0), bx = std::round(x1), ay = std::round(y0), by = std::round(y1);
  return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx) + 1, std::max(ay, by) + 1};
}

void fill_area(cairo_t* cr, double left, double top, double right, double bottom, Rgb colour) {
  use(cr, colour);
  cairo_rectangle(cr, left, top, right - left, bottom - top);
  cairo_fill(cr);
}

void ellipse_path(cairo_t* cr, double cx, double cy, double rx, double ry) {
  // Scaling by zero would put the context in an error state, which stops later drawing and makes
  // png() throw.
  if (rx <= 0 || ry <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, rx, ry);
  // Showing text leaves a current point behind; without a new sub-path, cairo_arc would join it to
  // the arc's start with a line.
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
  // Undone before the caller strokes, so the pen keeps an even width instead of being stretched
  // with the radii.
  cairo_restore(cr);
}

// png() passes its output string as the closure. The PNG may come in several pieces, and the
// explicit length keeps the zero bytes in them.
cairo_status_t append_to(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

struct Canvas::Impl {
  int width = 0;
  int height = 0;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  bool font = false;
  // Pixels from a text's top down to its baseline; stays 0 when no font could be loaded.
  double ascent = 0;

  // impl_ is already built when the constructor's body runs, so a throw from there also ends here;
  // the null checks cover what was not made yet.
  ~Impl() {
    if (cr) cairo_destroy(cr);
    if (surface) cairo_surface_destroy(surface);
  }
};

Canvas::Canvas(std::int64_t width, std::int64_t height, Rgb background) : impl_(std::make_unique<Impl>()) {
  if (!image_library_available())
    throw ornil::rt::ModuleNotFoundError("Image library (cairo) is not available");
  // Checked on the 64-bit values, before they are narrowed to int below.
  if (width < 1 || height < 1 || width > MAX_PICTURE_SIZE || height > MAX_PICTURE_SIZE)
    throw ornil::rt::ValueError("a picture is 1 to " + std::to_string(MAX_PICTURE_SIZE) +
                                " pixels each way, got " + std::to_string(width) + "x" +
                                std::to_string(height));
  impl_->width = static_cast<int>(width);
  impl_->height = static_cast<int>(height);
  impl_->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, impl_->width, impl_->height);
  // On failure cairo returns a surface in an error state, not null, so the status has to be asked
  // for.
  if (cairo_status_t status = cairo_surface_status(impl_->surface); status != CAIRO_STATUS_SUCCESS)
    throw ornil::rt::RuntimeError("cairo could not make a " + std::to_string(width) + "x" +
                                  std::to_string(height) + " picture: " + cairo_status_to_string(status));
  impl_->cr = cairo_create(impl_->surface);
  cairo_set_antialias(impl_->cr, CAIRO_ANTIALIAS_NONE);
  // Lines end at pixel centres; the square cap adds half the line's width, so a one-pixel line
  // covers its end pixels fully.
  cairo_set_line_cap(impl_->cr, CAIRO_LINE_CAP_SQUARE);
  fill_area(impl_->cr, 0, 0, impl_->width, impl_->height, background);

  cairo_select_font_face(impl_->cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(impl_->cr, kFontSize);
  // The context owns this font, so it is not released here.
  cairo_scaled_font_t* font = cairo_get_scaled_font(impl_->cr);
  impl_->font = cairo_scaled_font_status(font) == CAIRO_STATUS_SUCCESS;
  if (impl_->font) {
    cairo_font_extents_t extents;
    cairo_font_extents(impl_->cr, &extents);
    impl_->ascent = extents.ascent;
  }
}

Canvas::~Canvas() = default;

int Canvas::width() const noexcept { return impl_->width; }
int Canvas::height() const noexcept { return impl_->height; }

void Canvas::rectangle(double x0, double y0, double x1, double y1, std::optional<Rgb> fill,
                       std::optional<Rgb> outline) {
  const Edges e = box_edges(x0, y0, x1, y1);
  cairo_t* cr = impl_->cr;
  if (fill) fill_area(cr, e.left, e.top, e.right, e.bottom, *fill);
  if (!outline) return;
  // Four strips inside the box, drawn after the fill so that they cover its edge pixels. For edges
  // 42 and 152 the side strips are the pixel columns 42 and 151.
  fill_area(cr, e.left, e.top, e.right, e.top + 1, *outline);
  fill_area(cr, e.left, e.bottom - 1, e.right, e.bottom, *outline);
  fill_area(cr, e.left, e.top, e.left + 1, e.bottom, *outline);
  fill_area(cr, e.right - 1, e.top, e.right, e.bottom, *outline);
}

void Canvas::ellipse(double x0, double y0, double x1, double y1, std::optional<Rgb> fill,
                     std::optional<Rgb> outline) {
  const Edges e = box_edges(x0, y0, x1, y1);
  // Taken from the pixel edges: corners 10 and 14 give edges 10 and 15, so the centre is 12.5 and
  // the radius 2.5.
  const double cx = (e.left + e.right) / 2, cy = (e.top + e.bottom) / 2;
  const double rx = (e.right - e.left) / 2, ry = (e.bottom - e.top) / 2;
  cairo_t* cr = impl_->cr;
  if (fill) {
    use(cr, *fill);
    ellipse_path(cr, cx, cy, rx, ry);
    cairo_fill(cr);
  }
  if (outline) {
    // The one-pixel ring just inside the box.
    use(cr, *outline);
    // A stroke is centred on its path, so a radius of 2.5 is drawn at 2 and the ink covers 1.5 to
    // 2.5, ending at the box's edge.
    ellipse_path(cr, cx, cy, rx - 0.5, ry - 0.5);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
}

void Canvas::line(const std::vector<Point>& points, Rgb colour, double width) {
  if (points.size() < 2) return;
  cairo_t* cr = impl_->cr;
  use(cr, colour);
  // The half pixel moves each point from a pixel's corner to its centre: y 260 is drawn at 260.5.
  cairo_move_to(cr, points[0].x + 0.5, points[0].y + 0.5);
  for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].x + 0.5, points[i].y + 0.5);
  cairo_set_line_width(cr, width);
  cairo_stroke(cr);
}

bool Canvas::has_font() const { return impl_->font; }

void Canvas::text(double x, double y, std::string_view text, Rgb colour) {
  if (!impl_->font || text.empty()) return;
  cairo_t* cr = impl_->cr;
  use(cr, colour);
  // Cairo places text by its baseline, while y is the text's top, hence the ascent.
  cairo_move_to(cr, x, y + impl_->ascent);
  // The copy gives cairo the terminating zero that a string_view need not have; a zero byte inside
  // the text ends it there.
  cairo_show_text(cr, std::string(text).c_str());
}

std::optional<TextBox> Canvas::text_box(std::string_view text) const {
  if (!impl_->font) return std::nullopt;
  if (text.empty()) return TextBox{};
  cairo_text_extents_t extents;
  cairo_text_extents(impl_->cr, std::string(text).c_str(), &extents);
  // The bearing is measured from the baseline and is negative above it: an ascent of 10 and a
  // bearing of -8 put the ink's top at 2.
  const double top = impl_->ascent + extents.y_bearing;
  return TextBox{static_cast<int>(std::floor(extents.x_bearing)), static_cast<int>(std::floor(top)),
                 static_cast<int>(std::ceil(extents.x_bearing + extents.width)),
                 static_cast<int>(std::ceil(top + extents.height))};
}

std::string Canvas::png() const {
  // A context keeps its first error and ignores later drawing, so this one check covers every call
  // made since the constructor.
  if (cairo_status_t status = cairo_status(impl_->cr); status != CAIRO_STATUS_SUCCESS)
    throw ornil::rt::RuntimeError(std::string("cairo could not draw the picture: ") +
                                  cairo_status_to_string(status));
  cairo_surface_flush(impl_->surface);
  std::string out;
  if (cairo_status_t status = cairo_surface_write_to_png_stream(impl_->surface, append_to, &out);
      status != CAIRO_STATUS_SUCCESS)
    throw ornil::rt::RuntimeError(std::string("cairo could not encode the picture: ") +
                                  cairo_status_to_string(status));
  return out;
}

}  // namespace ornil_agents::examples::tools::detail
