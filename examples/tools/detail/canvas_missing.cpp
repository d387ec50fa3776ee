// The drawing surface of a build without cairo: no picture can be made.
#include "examples/tools/detail/canvas.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::examples::tools::detail {

// Empty, but it has to be a complete type here, where the destructor of the unique_ptr to it is
// generated.
struct Canvas::Impl {};

// Throws for any size, so no Canvas ever exists in this build. The methods below are defined only
// so that code calling them links; their results are never seen.
Canvas::Canvas(std::int64_t, std::int64_t, Rgb) {
  throw ornil::rt::ModuleNotFoundError("Image library (cairo) is not available");
}
Canvas::~Canvas() = default;
int Canvas::width() const noexcept { return 0; }
int Canvas::height() const noexcept { return 0; }
void Canvas::rectangle(double, double, double, double, std::optional<Rgb>, std::optional<Rgb>) {}
void Canvas::ellipse(double, double, double, double, std::optional<Rgb>, std::optional<Rgb>) {}
void Canvas::line(const std::vector<Point>&, Rgb, double) {}
bool Canvas::has_font() const { return false; }
void Canvas::text(double, double, std::string_view, Rgb) {}
std::optional<TextBox> Canvas::text_box(std::string_view) const { return std::nullopt; }
std::string Canvas::png() const { return {}; }

}  // namespace ornil_agents::examples::tools::detail
