// ".env" files: KEY=VALUE lines loaded into the process environment.
//
// Accepted syntax, one assignment per line:
//   KEY=value            the value trimmed of surrounding blanks; " #" starts a comment
//   export KEY=value     the same ("export " is ignored)
//   KEY='value'          literal, up to the closing quote
//   KEY="value"          with the escapes \n \t \r \" \\ ; may not span lines
//   # comment            blank lines and comment lines are skipped
// Keys are letters, digits, '_', '.' and '-', not starting with a digit. No variable expansion is
// done. A line that does not parse is skipped with a warning on the logger "ornil.dotenv".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ornil::rt {

using DotenvEntries = std::vector<std::pair<std::string, std::string>>;

// The assignments of a file's text, in file order (a repeated key appears twice). Raises
// ValueError for text that is not valid UTF-8.
DotenvEntries parse_dotenv(std::string_view text);

// The nearest regular file named ".env": in `start`, then in each parent up to the root. An empty
// path when there is none.
std::filesystem::path find_dotenv(const std::filesystem::path& start = std::filesystem::current_path());

// Sets each variable of the file, a key assigned twice to its last value; a variable set before the
// call keeps its value unless `override`. An
// empty path loads nothing. Returns whether any variable was set. Raises RuntimeError when the
// file cannot be read and ValueError when it is not UTF-8.
bool load_dotenv(const std::filesystem::path& path, bool override = false);

}  // namespace ornil::rt
