#include "tests/layering/layering.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace ornil::testing::layering {

namespace fs = std::filesystem;

namespace {

const std::regex& include_line() {
  static const std::regex re(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])");
  return re;
}

bool is_source(const fs::path& path) {
  static const std::vector<std::string> extensions = {".hpp", ".cpp", ".h", ".ipp", ".inl"};
  return std::find(extensions.begin(), extensions.end(), path.extension().string()) != extensions.end();
}

// Whether `path` is `dir` or lies below it, component by component ("platform/chat" does not
// hold "platform/chatter/x.hpp").
bool lies_in(const fs::path& path, const fs::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p)
    if (p == path.end() || *p != *d) return false;
  return true;
}

// The layer holding a path from the root: the one with the longest matching directory.
const Layer* layer_of(const fs::path& path, const std::vector<Layer>& layers) {
  const Layer* best = nullptr;
  for (const auto& layer : layers)
    if (lies_in(path, layer.dir) && (!best || layer.dir.size() > best->dir.size())) best = &layer;
  return best;
}

bool includes_anything(const Layer& layer) {
  return std::find(layer.links.begin(), layer.links.end(), "*") != layer.links.end();
}

bool links(const Layer& from, const Layer& to) {
  return includes_anything(from) ||
         std::find(from.links.begin(), from.links.end(), to.dir) != from.links.end();
}

// The layer itself, then the layers it links that are not above it.
std::string allowed_list(const Layer& layer, const std::vector<Layer>& layers) {
  std::string text = layer.dir;
  for (const auto& dir : layer.links)
    for (const auto& other : layers)
      if (other.dir == dir && &other != &layer && other.rank <= layer.rank) text += ", " + dir;
  return text;
}

// The file an include names, from the root: by its path from the root when that lies in a layer,
// else by a path relative to the including file when that exists. System and third-party headers
// name none.
std::optional<fs::path> included_file(const fs::path& root, const fs::path& file, const std::string& include,
                                      const std::vector<Layer>& layers) {
  fs::path path = fs::path(include).lexically_normal();
  if (layer_of(path, layers)) return path;
  fs::path beside = (file.parent_path() / path).lexically_normal();
  std::error_code ec;
  if (fs::exists(root / beside, ec) && layer_of(beside, layers)) return beside;
  return std::nullopt;
}

struct Include {
  int line;
  std::string text;
  fs::path file;  // from the root
};

std::vector<Include> read_includes(const fs::path& root, const fs::path& file,
                                   const std::vector<Layer>& layers) {
  std::vector<Include> includes;
  std::ifstream in(root / file);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::smatch match;
    if (!std::regex_search(line, match, include_line())) continue;
    std::string text = match[1];
    if (auto target = included_file(root, file, text, layers)) includes.push_back({number, text, *target});
  }
  return includes;
}

bool in_detail(const fs::path& path) { return std::find(path.begin(), path.end(), "detail") != path.end(); }

// A layer's one include for all of it, `<dir>/<last part of dir>.hpp`, when it has one.
fs::path umbrella_of(const Layer& layer) {
  fs::path dir(layer.dir);
  return dir / (dir.filename().string() + ".hpp");
}

}  // namespace

std::vector<Layer> read_table(const std::string& text) {
  std::vector<Layer> layers;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    Layer layer;
    if (!(words >> layer.dir)) continue;
    if (!(words >> layer.rank)) throw std::runtime_error("layer table: no rank in line '" + line + "'");
    for (std::string dir; words >> dir;) layer.links.push_back(dir);
    layers.push_back(std::move(layer));
  }
  return layers;
}

Report check(const fs::path& root, const std::vector<Layer>& layers) {
  Report report;
  std::map<fs::path, std::vector<Include>> files;  // sorted, so the report reads in path order
  for (const auto& layer : layers) {
    if (includes_anything(layer)) continue;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root / layer.dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file() || !is_source(it->path())) continue;
      fs::path file = it->path().lexically_relative(root);
      if (layer_of(file, layers) == &layer) files[file] = read_includes(root, file, layers);
    }
  }
  report.files = files.size();

  for (const auto& [file, includes] : files) {
    const Layer& from = *layer_of(file, layers);
    for (const auto& include : includes) {
      const Layer* to = layer_of(include.file, layers);
      if (to == &from || (to->rank <= from.rank && links(from, *to))) continue;
      std::string why = to->rank > from.rank
                            ? "reaches up to " + to->dir
                            : "reaches into " + to->dir + ", which " + from.dir + " does not link";
      std::string where = file.generic_string() + ":" + std::to_string(include.line);
      report.violations.push_back({file.generic_string(), include.line, include.text,
                                   where + ": #include \"" + include.text + "\" " + why + " (" + from.dir +
                                       " may include " + allowed_list(from, layers) + ")"});
    }
  }

  // An umbrella header reaches every header of its layer outside detail/.
  for (const auto& layer : layers) {
    fs::path umbrella = umbrella_of(layer);
    if (includes_anything(layer) || !files.count(umbrella)) continue;
    std::set<fs::path> reached{umbrella};
    std::vector<fs::path> pending{umbrella};
    while (!pending.empty()) {
      fs::path next = pending.back();
      pending.pop_back();
      auto found = files.find(next);
      if (found == files.end()) continue;
      for (const auto& include : found->second)
        if (layer_of(include.file, layers) == &layer && reached.insert(include.file).second)
          pending.push_back(include.file);
    }
    for (const auto& [file, includes] : files) {
      if (layer_of(file, layers) != &layer || file.extension() != ".hpp" || in_detail(file) ||
          reached.count(file))
        continue;
      report.violations.push_back(
          {umbrella.generic_string(), 0, file.generic_string(),
           umbrella.generic_string() + ": does not include \"" + file.generic_string() +
               "\" (the layer's one include must reach each of its headers outside detail/)"});
    }
  }
  return report;
}

}  // namespace ornil::testing::layering
