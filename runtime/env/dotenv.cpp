/*
 * Turns the text of a .env file into key and value pairs and puts them in the process environment.
 * parse_dotenv cuts the text into lines and checks each key with is_key, and parse_value then
 * reads what follows the first '='; a line that fails either step is logged and skipped.
 * load_dotenv parses the whole file before it sets anything, so text that is not UTF-8 leaves the
 * environment untouched. find_dotenv only looks for a path, whose empty result load_dotenv accepts
 * as nothing to load.
 */
#include "runtime/env/dotenv.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <unordered_map>

#include "runtime/log/logging.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::rt {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// '\r' goes too, so a file with CRLF line ends parses like one with LF.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (is_blank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (is_blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool is_key(std::string_view key) {
  if (key.empty() || (key.front() >= '0' && key.front() <= '9')) return false;
  for (char c : key) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The value part of one line; nullopt when a quoted value is not closed or is followed by more
// than a comment.
std::optional<std::string> parse_value(std::string_view raw) {
  raw = trim(raw);
  if (raw.empty()) return std::string();
  char quote = raw.front();
  if (quote != '\'' && quote != '"') {
    // A '#' opens a comment only at the start or after a blank: "a#b" stays whole, "a #b" gives
    // "a", and "# b" gives an empty value.
    for (size_t i = 0; i < raw.size(); ++i)
      if (raw[i] == '#' && (i == 0 || is_blank(raw[i - 1]))) return std::string(trim(raw.substr(0, i)));
    return std::string(raw);
  }
  std::string value;
  size_t i = 1;
  for (; i < raw.size() && raw[i] != quote; ++i) {
    // Taking the escaped character here keeps \" from ending the value. In single quotes a
    // backslash is an ordinary character.
    if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) {
      char next = raw[++i];
      switch (next) {
        case 'n': value += '\n'; break;
        case 't': value += '\t'; break;
        case 'r': value += '\r'; break;
        case '"': value += '"'; break;
        case '\\': value += '\\'; break;
        // An unknown escape keeps its backslash: \d stays \d.
        default: value += '\\'; value += next;
      }
    } else {
      value += raw[i];
    }
  }
  // The loop ran off the end without meeting the closing quote.
  if (i >= raw.size()) return std::nullopt;
  std::string_view rest = trim(raw.substr(i + 1));
  if (!rest.empty() && rest.front() != '#') return std::nullopt;
  return value;
}

}  // namespace

DotenvEntries parse_dotenv(std::string_view text) {
  utf8::validate(text);
  DotenvEntries entries;
  size_t line_no = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Counted before blank and comment lines are skipped, so the warning gives the line's place in
    // the file.
    ++line_no;
    if (line.empty() || line.front() == '#') continue;
    if (line.substr(0, 7) == "export ") line = trim(line.substr(7));
    size_t eq = line.find('=');
    std::optional<std::string> value;
    std::string_view key;
    if (eq != std::string_view::npos) {
      key = trim(line.substr(0, eq));
      if (is_key(key)) value = parse_value(line.substr(eq + 1));
    }
    // Still unset for a line without '=', a refused key or a malformed quoted value alike.
    if (!value) {
      logging::get_logger("ornil.dotenv").warning("could not parse statement starting at line %d", line_no);
      continue;
    }
    entries.emplace_back(std::string(key), std::move(*value));
  }
  return entries;
}

std::filesystem::path find_dotenv(const std::filesystem::path& start) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(start, ec);
  if (ec) return {};
  while (true) {
    std::filesystem::path candidate = dir / ".env";
    // With an error code passed, a directory that cannot be examined counts as having no file, and
    // the search goes on upwards.
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    if (!dir.has_parent_path() || dir.parent_path() == dir) return {};
    dir = dir.parent_path();
  }
}

bool load_dotenv(const std::filesystem::path& path, bool override) {
  if (path.empty()) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RuntimeError("cannot read " + path.string() + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  // A key assigned twice takes its last value; whether it was set already is asked of the
  // environment as it was before this file, so the first assignment cannot shield the second.
  DotenvEntries last;  // one entry per key, in the order of first sight
  std::unordered_map<std::string, std::size_t> index;
  for (auto& [key, value] : parse_dotenv(text.str())) {
    // The index holds each key's position in `last`: A=1, B=2, A=3 leaves A=3, B=2.
    auto [at, fresh] = index.try_emplace(key, last.size());
    if (fresh)
      last.emplace_back(key, std::move(value));
    else
      last[at->second].second = std::move(value);
  }
  bool set_any = false;
  for (const auto& [key, value] : last) {
    // A variable set to an empty string counts as set and is kept.
    if (!override && ::getenv(key.c_str())) continue;
    ::setenv(key.c_str(), value.c_str(), 1);
    set_any = true;
  }
  return set_any;
}

}  // namespace ornil::rt
