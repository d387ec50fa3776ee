/*
 * Cuts a name to its allowed length, then copies it character by character, putting "_" for each
 * one that a file name must not hold.
 */
#include "examples/tools/detail/file_name.hpp"

#include "runtime/text/utf8.hpp"

namespace ornil_agents::examples::tools::detail {

namespace utf8 = ornil::rt::utf8;

std::string safe_file_stem(std::string_view stem, std::string_view default_stem) {
  // The default takes the same path, so it is cut and cleaned too.
  if (stem.empty()) stem = default_stem;
  const std::string_view kept = utf8::truncate(stem, MAX_FILE_STEM_LENGTH);
  std::string out;
  out.reserve(kept.size());
  for (std::size_t pos = 0; pos < kept.size();) {
    const utf8::Decoded c = utf8::decode(kept, pos);
    const bool control = c.code_point < 0x20 || (c.code_point >= 0x7F && c.code_point <= 0x9F);
    // Only a dot in first place is replaced: "../a" becomes "_._a".
    if (!c.valid || control || c.code_point == '/' || c.code_point == '\\' ||
        (pos == 0 && c.code_point == '.'))
      out += '_';
    else
      out.append(kept.substr(pos, c.size));
    pos += c.size;
  }
  return out;
}

}  // namespace ornil_agents::examples::tools::detail
