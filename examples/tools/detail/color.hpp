// Colours as the picture tools take them from a model: a CSS colour name in any case ("blue",
// "DarkOrange"), "#rgb", "#rrggbb" or "rgb(r, g, b)".
#pragma once

#include <cstdint>
#include <string_view>

namespace ornil_agents::examples::tools::detail {

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kRed{255, 0, 0};
// The charts' bars and lines.
inline constexpr Rgb kBarColour{0x4C, 0x78, 0xA8};
inline constexpr Rgb kLineColour{0xF5, 0x85, 0x18};

// The colour a text names. ValueError "unknown color specifier: '<text>'" for any other text, the
// empty one included.
Rgb parse_color(std::string_view text);

}  // namespace ornil_agents::examples::tools::detail
