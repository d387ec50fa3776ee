/*
 * Collects the README.md files under a root, takes the links out of their prose and reports the
 * relative ones whose file or heading does not exist. Links and headings are both read through
 * prose_lines, so they agree on what is code, and its output keeps one entry per source line, from
 * which the reported line numbers come. check first gathers and sorts the files, then tests their
 * links against the disk and, where a link has a #, against the anchors of its target, which are
 * kept for the rest of the run.
 */
#include "tests/readme_links/readme_links.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

namespace ornil::testing::readme_links {

namespace fs = std::filesystem;

namespace {

// The lines are views into text, which must outlive them. A final newline adds no empty line:
// "a\n\nb\n" gives "a", "" and "b". A carriage return stays on its line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The carriage return counts as blank, so an empty line of a CRLF file is one too.
bool blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// Up to three spaces may precede the marker; with four the line is indented code. A language name
// after the marker does no harm, as only the start is compared.
bool fence(std::string_view line) {
  const std::size_t at = line.find_first_not_of(' ');
  return at != std::string_view::npos && at < 4 &&
         (line.substr(at).starts_with("```") || line.substr(at).starts_with("~~~"));
}

bool indented(std::string_view line) { return line.starts_with("    ") || line.starts_with("\t"); }

// The lines of a Markdown text that are prose (code lines are left empty), so line numbers stay.
std::vector<std::string> prose_lines(std::string_view markdown) {
  std::vector<std::string> out;
  bool in_fence = false;
  bool in_indented = false;
  // Starts true so that an indented first line is code.
  bool after_blank = true;
  for (std::string_view line : lines_of(markdown)) {
    std::string kept;
    if (fence(line)) {
      in_fence = !in_fence;
    } else if (!in_fence) {
      // An indented line opens a code block only after a blank line; right after text it continues
      // the paragraph and stays prose. Once open, the block also runs on across blank lines.
      if (indented(line) && (after_blank || in_indented) && !blank(line)) {
        in_indented = true;
      } else {
        if (!blank(line)) in_indented = false;
        kept = std::string(line);
      }
    }
    // Judged on the source line, not on kept: a code line that was emptied is no blank line.
    after_blank = blank(line);
    out.push_back(std::move(kept));
  }
  return out;
}

// The line without its code spans (each `...` replaced by blanks).
std::string without_code_spans(const std::string& line) {
  std::string out = line;
  std::size_t at = 0;
  while ((at = out.find('`', at)) != std::string::npos) {
    const std::size_t after = out.find_first_not_of('`', at);
    if (after == std::string::npos) break;  // ticks that end the line open nothing
    const std::size_t run = after - at;
    const std::string ticks(run, '`');
    // A span closes at a run as long as the one that opened it, so a span opened by two ticks may
    // hold a single one.
    const std::size_t close = out.find(ticks, at + run);
    if (close == std::string::npos) break;
    // Blanks rather than removal: taking out a span that stands between "]" and "(" would join
    // them into a false link.
    for (std::size_t i = at; i < close + run; ++i) out[i] = ' ';
    at = close + run;
  }
  return out;
}

bool has_scheme(std::string_view target) {
  const std::size_t colon = target.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (char c : target.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// A heading's text as shown: a link shows its text alone.
std::string shown_text(std::string_view heading) {
  std::string out;
  while (!heading.empty()) {
    const std::size_t open = heading.find('[');
    // A failed search passes npos on to the next, so the one test below covers all three.
    const std::size_t middle = open == std::string_view::npos ? open : heading.find("](", open);
    const std::size_t close = middle == std::string_view::npos ? middle : heading.find(')', middle);
    if (close == std::string_view::npos) break;
    out += heading.substr(0, open);
    // "([local/](local/))" becomes "(local/)": the text before the link, then its label; what
    // follows is left for the next round.
    out += heading.substr(open + 1, middle - open - 1);
    heading.remove_prefix(close + 1);
  }
  out += heading;
  return out;
}

// "Two turns: a tool call" gives "two-turns-a-tool-call". Each space makes its own dash, so "a &
// b" gives "a--b". Bytes from 0x80 up pass unchanged, which keeps UTF-8 letters whole.
std::string slug(std::string_view heading) {
  std::string out;
  for (char c : shown_text(heading)) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || std::isalnum(u) || c == '-' || c == '_')
      out += static_cast<char>(u < 0x80 ? std::tolower(u) : u);
    else if (c == ' ')
      out += '-';
  }
  return out;
}

// A file that cannot be opened reads as empty text, with no links and no anchors.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::vector<Link> links_of(std::string_view markdown) {
  std::vector<Link> links;
  const std::vector<std::string> lines = prose_lines(markdown);
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string line = without_code_spans(lines[n]);
    std::size_t at = 0;
    while ((at = line.find("](", at)) != std::string::npos) {
      const std::size_t start = at + 2;
      // A space ends the target too, which leaves out a title: (img/p.png "title") gives
      // img/p.png.
      const std::size_t end = line.find_first_of(") ", start);
      if (end == std::string::npos) break;
      if (end > start) links.push_back({line.substr(start, end - start), static_cast<int>(n + 1)});
      // Going on from the end of the target finds both links of an image inside a link,
      // [![alt](img)](page).
      at = end;
    }
  }
  return links;
}

std::set<std::string> anchors_of(std::string_view markdown) {
  std::set<std::string> anchors;
  std::map<std::string, int> seen;
  for (const std::string& line : prose_lines(markdown)) {
    if (!line.starts_with('#')) continue;
    const std::size_t text = line.find_first_not_of('#');
    // text is the number of # signs: one to six, followed by a space, make a heading.
    if (text == std::string::npos || text > 6 || line[text] != ' ') continue;
    // Trailing spaces must go before slug, which would turn them into dashes.
    std::string heading = line.substr(text + 1);
    while (!heading.empty() && (heading.back() == ' ' || heading.back() == '\r')) heading.pop_back();
    const std::string base = slug(heading);
    // The count before this heading: 0 for the first "The script", then 1, giving the-script and
    // the-script-1.
    const int repeat = seen[base]++;
    anchors.insert(repeat == 0 ? base : base + "-" + std::to_string(repeat));
  }
  return anchors;
}

Report check(const fs::path& root) {
  Report report;
  std::vector<fs::path> readmes;
  // The iterator yields what lies below root and not root itself, so the exclusions do not apply
  // to root. A root that does not exist throws filesystem_error.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    if (it->is_directory()) {
      if (name == "node_modules" || name.starts_with('.') || fs::exists(path / "CMakeCache.txt"))
        it.disable_recursion_pending();
    } else if (name == "README.md") {
      readmes.push_back(path);
    }
  }
  // Directory order is unspecified; sorting keeps the report the same from run to run.
  std::sort(readmes.begin(), readmes.end());
  std::map<fs::path, std::set<std::string>> anchors;  // by the file's canonical path
  // The canonical key lets lib/../README.md and README.md share one entry. The returned reference
  // stays valid because a std::map does not move its elements on insertion.
  auto anchors_in = [&](const fs::path& file) -> const std::set<std::string>& {
    const fs::path key = fs::weakly_canonical(file);
    auto found = anchors.find(key);
    if (found == anchors.end()) found = anchors.emplace(key, anchors_of(read_file(file))).first;
    return found->second;
  };
  for (const fs::path& readme : readmes) {
    ++report.readmes;
    const std::string shown = fs::relative(readme, root).generic_string();
    for (const Link& link : links_of(read_file(readme))) {
      if (has_scheme(link.target)) continue;
      ++report.links;
      const std::size_t hash = link.target.find('#');
      const std::string path = link.target.substr(0, hash);
      // A bare "#options" has an empty path and means the README itself.
      const fs::path file = path.empty() ? readme : readme.parent_path() / path;
      auto broken = [&](const std::string& why) {
        report.broken.push_back(shown + ":" + std::to_string(link.line) + ": " + link.target + ": " + why);
      };
      if (!fs::exists(file)) {
        broken("no such file or directory");
        continue;
      }
      if (hash == std::string::npos) continue;
      const std::string anchor = link.target.substr(hash + 1);
      // A directory is refused even if its name ends in .md, before anything tries to read it.
      if (file.extension() != ".md" || fs::is_directory(file)) {
        broken("an anchor into something that is no Markdown file");
      } else if (!anchors_in(file).contains(anchor)) {
        broken("no heading with the anchor #" + anchor);
      }
    }
  }
  return report;
}

}  // namespace ornil::testing::readme_links
