// What the example tools' tests need of their pictures: PNG bytes decoded by cairo, the pixels read
// back, and each checked picture kept in the build's pictures folder for a person to open.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "examples/tools/detail/color.hpp"
#include "runtime/value/value.hpp"

#include "examples/tools/detail/canvas.hpp"

// For a test that checks pictures: skipped in a build without the image library.
#define SKIP_WITHOUT_PICTURES()                                          \
  if (!ornil_agents::examples::tools::detail::image_library_available()) \
  GTEST_SKIP() << "built without the image library"

namespace example_tools_test {

using ornil_agents::examples::tools::detail::Rgb;

inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kBarBlue{0x4C, 0x78, 0xA8};
inline constexpr Rgb kLineOrange{0xF5, 0x85, 0x18};

struct Picture {
  bool decoded = false;
  // From the PNG header.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 0;
  int colour_type = 0;  // 2: RGB
  // From cairo's decoding: one 0x00RRGGBB word a pixel, row by row.
  int stride_pixels = 0;
  std::vector<std::uint32_t> pixels;

  Rgb at(int x, int y) const;
  // The pixels of the box (corners included) that hold.
  int count(int x0, int y0, int x1, int y1, const std::function<bool(Rgb)>& holds) const;
  int count(int x0, int y0, int x1, int y1, Rgb colour) const;
};

// The bytes decoded as a PNG: a test failure, and a picture with decoded false, when they are none.
Picture decode_png(std::string_view bytes);

// Writes the bytes to <pictures folder>/<name> and prints the path; returns the path.
std::string keep_picture(std::string_view bytes, const std::string& name);

// The bytes an artifact payload carries (its "data" decoded from base64).
std::string artifact_bytes(const ornil::rt::Value& payload);

// Dark enough to be drawn text on white, light enough to be drawn text on a dark background.
inline bool dark(Rgb c) { return c.red < 128 && c.green < 128 && c.blue < 128; }
inline bool light(Rgb c) { return c.red > 200 && c.green > 200 && c.blue > 200; }
inline bool reddish(Rgb c) { return c.red > 150 && c.green < 110 && c.blue < 110; }

// While it lives, the tools act as if the image library were missing.
class ImageLibraryMissing {
 public:
  ImageLibraryMissing();
  ~ImageLibraryMissing();
  ImageLibraryMissing(const ImageLibraryMissing&) = delete;
  ImageLibraryMissing& operator=(const ImageLibraryMissing&) = delete;
};

}  // namespace example_tools_test
