// The file names of the tools' artifacts. A model writes the text they are made of, and a client
// saves an artifact under its name, so a name must never reach outside the folder it is saved to.
#pragma once

#include <string>
#include <string_view>

namespace ornil_agents::examples::tools::detail {

// The most characters a name keeps before its extension.
inline constexpr std::size_t MAX_FILE_STEM_LENGTH = 100;

// `stem` made a safe file name (before its extension): "/", "\", control characters (and bytes that
// are not UTF-8) and a leading "." become "_", and it is cut to MAX_FILE_STEM_LENGTH characters.
// Everything else stays as it is ("monthly_sales_bar", "Café"). An empty stem gives `default_stem`
// (the tool's default name), so that no name is its extension alone (".png", a hidden file).
std::string safe_file_stem(std::string_view stem, std::string_view default_stem);

}  // namespace ornil_agents::examples::tools::detail
