/*
 * Turns PNG bytes into something a test can count pixels in, and stores bytes on disk for a person
 * to look at. Decoding takes two routes: size, bit depth and colour type are read straight from
 * the header, then cairo, where it is built in, decodes the same bytes into 32-bit words copied
 * into the Picture. Bytes that cannot be decoded raise a non-fatal test failure and leave decoded
 * false, so callers must look at that flag before reading pixels. The class at the end holds a
 * switch on for its own lifetime.
 */
#include "examples/tools/tests/pictures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

#if ORNIL_EXAMPLES_CAIRO
#include <cairo.h>
#endif

#include "examples/tools/detail/canvas.hpp"
#include "runtime/text/base64.hpp"

namespace example_tools_test {

namespace {

// Reads four bytes, most significant first: 00 00 01 40 gives 1 * 256 + 64 = 320. The cast to
// unsigned char keeps a byte of 0x80 or more from being sign-extended over the higher bits. The
// caller must make sure that at + 4 stays within the bytes.
std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  std::uint32_t out = 0;
  for (std::size_t i = 0; i < 4; ++i) out = (out << 8) | static_cast<unsigned char>(bytes[at + i]);
  return out;
}

#if ORNIL_EXAMPLES_CAIRO
struct Reader {
  std::string_view bytes;
  std::size_t at = 0;
};

cairo_status_t read_from(void* closure, unsigned char* data, unsigned int length) {
  auto* reader = static_cast<Reader*>(closure);
  // The position never passes the end, so the unsigned subtraction cannot wrap. A request for more
  // than is left is an error, not a short read, because cairo expects the full length or a
  // failure.
  if (reader->bytes.size() - reader->at < length) return CAIRO_STATUS_READ_ERROR;
  std::copy_n(reader->bytes.data() + reader->at, length, data);
  reader->at += length;
  return CAIRO_STATUS_SUCCESS;
}
#endif

}  // namespace

Rgb Picture::at(int x, int y) const {
  // Rows are stride_pixels apart, which may be more than the width, so indexing by width could
  // drift from row to row.
  const std::uint32_t word = pixels.at(static_cast<std::size_t>(y) * static_cast<std::size_t>(stride_pixels) +
                                       static_cast<std::size_t>(x));
  return Rgb{static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 8),
             static_cast<std::uint8_t>(word)};
}

int Picture::count(int x0, int y0, int x1, int y1, const std::function<bool(Rgb)>& holds) const {
  int n = 0;
  // Both corners count, and the box is cut to the picture: a box from -5 to 2 covers columns 0, 1
  // and 2, and one wholly outside counts 0.
  for (int y = std::max(0, y0); y <= std::min(y1, static_cast<int>(height) - 1); ++y)
    for (int x = std::max(0, x0); x <= std::min(x1, static_cast<int>(width) - 1); ++x)
      n += holds(at(x, y)) ? 1 : 0;
  return n;
}

int Picture::count(int x0, int y0, int x1, int y1, Rgb colour) const {
  return count(x0, y0, x1, y1, [colour](Rgb c) { return c == colour; });
}

Picture decode_png(std::string_view bytes) {
  Picture picture;
  constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  // 33 bytes are the 8 of the signature plus the whole IHDR chunk: 4 length, 4 type, 13 data, 4
  // checksum. The size test must come before substr(12, 4), which throws when the start lies past
  // the end.
  if (!bytes.starts_with(kSignature) || bytes.size() < 33 || bytes.substr(12, 4) != "IHDR") {
    ADD_FAILURE() << "not a PNG: " << bytes.substr(0, 40);
    return picture;
  }
  // The header's data starts at 8 + 4 + 4 = 16: width, height, then one byte each for bit depth
  // and colour type. These are filled in even when the decoding below fails.
  picture.width = big_endian(bytes, 16);
  picture.height = big_endian(bytes, 20);
  picture.bit_depth = static_cast<unsigned char>(bytes[24]);
  picture.colour_type = static_cast<unsigned char>(bytes[25]);
#if ORNIL_EXAMPLES_CAIRO
  Reader reader{bytes};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(read_from, &reader);
  // On failure cairo returns a surface in an error state, not null, so it is still destroyed.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    ADD_FAILURE() << "cairo cannot read the PNG: " << cairo_status_to_string(cairo_surface_status(surface));
    cairo_surface_destroy(surface);
    return picture;
  }
  // Cairo asks for a flush before the surface's memory is read directly.
  cairo_surface_flush(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const int rows = cairo_image_surface_get_height(surface);
  EXPECT_EQ(static_cast<std::uint32_t>(cairo_image_surface_get_width(surface)), picture.width);
  EXPECT_EQ(static_cast<std::uint32_t>(rows), picture.height);
  const auto* data = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface));
  // Cairo gives the stride in bytes, and a pixel is one 4-byte word. The words are copied because
  // the surface's memory goes away with the destroy below.
  picture.stride_pixels = stride / 4;
  picture.pixels.assign(
      data, data + static_cast<std::size_t>(picture.stride_pixels) * static_cast<std::size_t>(rows));
  cairo_surface_destroy(surface);
  picture.decoded = true;
#else
  ADD_FAILURE() << "this build has no cairo to decode pictures with";
#endif
  return picture;
}

std::string keep_picture(std::string_view bytes, const std::string& name) {
  const std::filesystem::path folder = ORNIL_EXAMPLE_TOOLS_PICTURES_DIR;
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / name;
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::cout << "[ picture  ] " << path.string() << std::endl;
  return path.string();
}

std::string artifact_bytes(const ornil::rt::Value& payload) {
  return ornil::rt::base64::decode(payload.get("data").as_text()).data();
}

// The switch is cleared in the destructor, so the pretence also ends when a test returns early
// from a failed ASSERT.
ImageLibraryMissing::ImageLibraryMissing() {
  ornil_agents::examples::tools::detail::pretend_image_library_missing(true);
}
ImageLibraryMissing::~ImageLibraryMissing() {
  ornil_agents::examples::tools::detail::pretend_image_library_missing(false);
}

}  // namespace example_tools_test
