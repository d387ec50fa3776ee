#include "examples/common/artifacts.hpp"

#include <fstream>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "runtime/text/base64.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"

namespace rt = ornil::rt;

namespace ornil_agents::examples::common {

namespace {

constexpr std::size_t CSV_PREVIEW_CODE_POINTS = 200;

bool in_base64_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

bool safe_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

bool is_picture(const rt::Map& artifact) {
  const rt::Value* mime = artifact.find("mime_type");
  return mime != nullptr && mime->is_text() && mime->as_text().starts_with("image/");
}

// The record's own file name, else its name; empty when it gives neither as text.
std::string remote_name(const rt::Map& artifact) {
  for (const char* key : {"file_name", "name"}) {
    const rt::Value* name = artifact.find(key);
    if (name != nullptr && name->is_text() && !name->as_text().empty()) return name->as_text();
  }
  return "";
}

}  // namespace

std::string shown_field(const rt::Map& artifact, std::string_view key, std::string_view absent) {
  const rt::Value* value = artifact.find(key);
  if (value == nullptr) return std::string(absent);
  if (value->is_null()) return "None";
  return value->str();
}

std::optional<std::string> file_data_of(const rt::Map& artifact) {
  const rt::Value* data = artifact.find("file_data");
  if (data == nullptr || !data->is_text() || data->as_text().empty()) return std::nullopt;
  return data->as_text();
}

std::string decode_file_data(std::string_view base64) {
  std::string kept;
  kept.reserve(base64.size());
  for (const char c : base64)
    if (in_base64_alphabet(c)) kept.push_back(c);
  return std::move(rt::base64::decode(kept).data());
}

void print_file_data(std::ostream& out, const rt::Map& artifact) {
  const std::optional<std::string> data = file_data_of(artifact);
  if (!data) return;
  const rt::Value* mime_value = artifact.find("mime_type");
  const std::string mime = mime_value != nullptr && mime_value->is_text() ? mime_value->as_text() : "";
  try {
    if (mime == "text/csv") {
      const std::string text = decode_file_data(*data);
      rt::utf8::validate(text);
      out << "CSV Preview (first 200 chars): " << rt::utf8::truncate(text, CSV_PREVIEW_CODE_POINTS)
          << "...\n";
    } else if (mime.starts_with("image/")) {
      const std::size_t size = decode_file_data(*data).size();
      out << "Image size: " << size << " bytes\n";
    } else {
      out << "File data available (base64 encoded)\n";
    }
  } catch (const rt::ValueError& e) {
    out << "Could not decode file data: " << e.what() << "\n";
  }
}

void print_file_preview(std::ostream& out, const rt::Map& artifact, std::size_t preview_lines) {
  const std::optional<std::string> data = file_data_of(artifact);
  if (!data) {
    out << "  No file data available\n";
    return;
  }
  const rt::Value* mime_value = artifact.find("mime_type");
  const std::string mime = mime_value != nullptr && mime_value->is_text() ? mime_value->as_text() : "";
  try {
    if (mime == "text/csv") {
      const std::string text = decode_file_data(*data);
      rt::utf8::validate(text);
      std::vector<std::string_view> lines;
      for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(std::string_view(text).substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
      }
      out << "  CSV Content (" << lines.size() << " lines):\n";
      for (std::size_t i = 0; i < lines.size() && i < preview_lines; ++i)
        if (lines[i].find_first_not_of(" \t\r\f\v") != std::string_view::npos)
          out << "    " << lines[i] << "\n";
      if (lines.size() > preview_lines)
        out << "    ... and " << lines.size() - preview_lines << " more lines\n";
    } else if (mime.starts_with("image/")) {
      const std::size_t size = decode_file_data(*data).size();
      out << "  Image size: " << size << " bytes\n  Image format: " << mime << "\n";
    } else {
      out << "  File data size: " << rt::utf8::length(*data) << " characters (base64 encoded)\n";
    }
  } catch (const rt::ValueError& e) {
    out << "  Could not decode file data: " << e.what() << "\n";
  }
}

std::string safe_file_name(std::string_view remote) {
  const std::size_t slash = remote.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? remote : remote.substr(slash + 1));
  for (char& c : name)
    if (!safe_name_char(c)) c = '_';
  if (!name.empty() && name.front() == '.') name.front() = '_';
  return name.empty() ? "artifact" : name;
}

void add_out_dir_option(CLI::App& app, std::string& out_dir) {
  app.add_option("--out-dir", out_dir, "Folder the received pictures are written to (default: here).");
}

std::optional<std::filesystem::path> ArtifactFiles::save(const rt::Map& artifact) {
  if (!is_picture(artifact)) return std::nullopt;
  const std::optional<std::string> data = file_data_of(artifact);
  if (!data) return std::nullopt;
  const rt::Value* id_value = artifact.find("artifact_id");
  const std::string id = id_value != nullptr && id_value->is_text() ? id_value->as_text() : "";
  if (const auto seen = saved_.find(id); !id.empty() && seen != saved_.end()) return seen->second;
  std::string bytes;
  try {
    bytes = decode_file_data(*data);
  } catch (const rt::ValueError&) {
    return std::nullopt;  // print_file_data has said why
  }
  // Never over a file of this run: name.png, name-2.png, name-3.png, ...
  const std::filesystem::path safe(safe_file_name(remote_name(artifact)));
  std::string name = safe.string();
  for (int n = 2; written_.contains(name); ++n)
    name = safe.stem().string() + "-" + std::to_string(n) + safe.extension().string();
  const std::filesystem::path path = folder_ / name;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) throw rt::RuntimeError("cannot write " + path.string());
  written_.insert(name);
  if (!id.empty()) saved_.emplace(id, path);
  return path;
}

void ArtifactFiles::print_saved(std::ostream& out, const rt::Map& artifact) {
  if (const std::optional<std::filesystem::path> path = save(artifact))
    out << "Saved: " << path->string() << "\n";
}

}  // namespace ornil_agents::examples::common
