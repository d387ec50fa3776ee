/*
 * Reads artifact records that came from a remote agent, prints what their file data holds, and
 * writes pictures to new files. The printing functions and ArtifactFiles::save share file_data_of
 * and decode_file_data, so they agree on what counts as data and on how it decodes. A picture's
 * name goes through remote_name and safe_name_parts before write_new_file tries it in the folder.
 * ArtifactFiles carries two things from one save to the next: the ids already written and the next
 * number to try for each name.
 */
#include "examples/common/artifacts.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "examples/common/program.hpp"
#include "runtime/text/base64.hpp"
#include "runtime/text/terminal_text.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"

namespace rt = ornil::rt;

namespace ornil_agents::examples::common {

namespace {

// Counted in code points, not bytes. The "200" in print_file_data's label is written out
// separately and has to change with it.
constexpr std::size_t CSV_PREVIEW_CODE_POINTS = 200;

// "=" is kept so that the padding still reaches the decoder; line breaks, spaces, "-" and "_" are
// dropped.
bool in_base64_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

// Accepts ASCII only, which is what lets safe_name_parts narrow an accepted code point to one char
// without loss.
bool safe_name_char(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// A safe name in its two parts: what a "-N" goes after, and its extension (".png", or none).
struct SafeName {
  std::string stem;
  std::string extension;
};

// Both slash kinds end a folder part: "../x/my plot.png" leaves "my plot.png", then "my_plot.png",
// split into "my_plot" and ".png". A name ending in a slash leaves nothing and becomes "artifact".
SafeName safe_name_parts(std::string_view remote) {
  const std::size_t slash = remote.find_last_of("/\\");
  const std::string_view last = slash == std::string_view::npos ? remote : remote.substr(slash + 1);
  std::string name;
  for (std::size_t pos = 0; pos < last.size();) {
    const rt::utf8::Decoded c = rt::utf8::decode(last, pos);
    name += c.valid && safe_name_char(c.code_point) ? static_cast<char>(c.code_point) : '_';
    pos += c.size;
  }
  if (name.empty()) return {"artifact", ""};
  // Besides avoiding a hidden file, this keeps the last dot off position 0, so the stem is never
  // empty: ".png" becomes "_png" with no extension.
  if (name.front() == '.') name.front() = '_';
  // Every character is ASCII now, so lengths count characters.
  const std::size_t dot = name.rfind('.');
  SafeName parts{name, ""};
  // The length includes the dot. "a.tar.gz" splits into "a.tar" and ".gz"; a longer ending stays
  // in the stem and is cut along with it.
  if (dot != std::string::npos && name.size() - dot <= MAX_FILE_EXTENSION_LENGTH) {
    parts.stem = name.substr(0, dot);
    parts.extension = name.substr(dot);
  }
  if (parts.stem.size() > MAX_FILE_STEM_LENGTH) parts.stem.resize(MAX_FILE_STEM_LENGTH);
  return parts;
}

// A file made new at `path`, never over or through what is there: false when the name is taken.
bool write_new_file(const std::filesystem::path& path, const std::string& bytes) {
  // O_EXCL with O_CREAT makes the test for an existing name and the creation one step, and it
  // fails on a symbolic link too, even a dangling one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    // Only a taken name gives false, which makes save try the next number; any other error must
    // throw, or save's loop would go on without end.
    if (errno == EEXIST) return false;
    throw rt::RuntimeError("cannot write " + path.string() + ": " + std::strerror(errno));
  }
  // write may take fewer bytes than asked, so each pass goes on from the count reached so far.
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before close, which may overwrite errno.
      const int error = errno;
      ::close(fd);
      throw rt::RuntimeError("cannot write " + path.string() + ": " + std::strerror(error));
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result decides success as well.
  if (::close(fd) != 0) throw rt::RuntimeError("cannot write " + path.string() + ": " + std::strerror(errno));
  return true;
}

bool is_picture(const rt::Map& artifact) {
  const rt::Value* mime = artifact.find("mime_type");
  return mime != nullptr && mime->is_text() && mime->as_text().starts_with("image/");
}

// The record's own file name, else its name; empty when it gives neither as text.
std::string remote_name(const rt::Map& artifact) {
  // A key whose value is missing, not text or empty falls through to the next; when both do, the
  // empty result ends up as "artifact".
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
  return rt::terminal_line(value->str());
}

std::optional<std::string> file_data_of(const rt::Map& artifact) {
  const rt::Value* data = artifact.find("file_data");
  if (data == nullptr || !data->is_text() || data->as_text().empty()) return std::nullopt;
  return data->as_text();
}

std::string decode_file_data(std::string_view base64) {
  std::string kept;
  kept.reserve(base64.size());
  // "aGVs", a line break and "bG8=" are joined to "aGVsbG8=", which decodes to the five bytes of
  // "hello".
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
    // An exact match: a type with parameters, such as "text/csv; charset=utf-8", takes the last
    // branch.
    if (mime == "text/csv") {
      const std::string text = decode_file_data(*data);
      // Checked before anything is printed, so a CSV that is not UTF-8 gives the error line alone
      // and not half a preview.
      rt::utf8::validate(text);
      out << "CSV Preview (first 200 chars): "
          << rt::terminal_block(rt::utf8::truncate(text, CSV_PREVIEW_CODE_POINTS)) << "...\n";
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
      std::vector<std::string> lines;
      // The text after the last line feed counts as a line even when empty: "a\nb\n" gives three
      // lines, and an empty text gives one.
      for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
      }
      out << "  CSV Content (" << lines.size() << " lines):\n";
      // Blank lines are not printed but still use up the preview: with a limit of 5 and one blank
      // among the first five, four are shown. The remainder below counts from the limit, so 12
      // lines leave 7 more.
      for (std::size_t i = 0; i < lines.size() && i < preview_lines; ++i)
        if (lines[i].find_first_not_of(" \t\r\f\v") != std::string::npos)
          out << "    " << rt::terminal_text(lines[i] + "\n");
      if (lines.size() > preview_lines)
        out << "    ... and " << lines.size() - preview_lines << " more lines\n";
    } else if (mime.starts_with("image/")) {
      const std::size_t size = decode_file_data(*data).size();
      out << "  Image size: " << size << " bytes\n  Image format: " << rt::terminal_line(mime) << "\n";
    } else {
      // Measures the base64 text as received; nothing is decoded in this branch.
      out << "  File data size: " << rt::utf8::length(*data) << " characters (base64 encoded)\n";
    }
  } catch (const rt::ValueError& e) {
    out << "  Could not decode file data: " << e.what() << "\n";
  }
}

std::string safe_file_name(std::string_view remote) {
  SafeName parts = safe_name_parts(remote);
  return parts.stem + parts.extension;
}

void add_out_dir_option(CLI::App& app, std::string& out_dir) {
  app.add_option("--out-dir", out_dir, "Folder the received pictures are written to (default: here).");
}

ArtifactFiles::ArtifactFiles(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) throw SetupFailure("cannot create --out-dir " + folder_.string() + ": " + error.message());
}

std::optional<std::filesystem::path> ArtifactFiles::save(const rt::Map& artifact) {
  if (!is_picture(artifact)) return std::nullopt;
  const std::optional<std::string> data = file_data_of(artifact);
  if (!data) return std::nullopt;
  const rt::Value* id_value = artifact.find("artifact_id");
  const std::string id = id_value != nullptr && id_value->is_text() ? id_value->as_text() : "";
  // Tested before decoding, so a repeated record costs no further work.
  if (!id.empty() && saved_ids_.contains(id)) return std::nullopt;
  std::string bytes;
  try {
    bytes = decode_file_data(*data);
  } catch (const rt::ValueError&) {
    return std::nullopt;  // print_file_data has said why
  }
  const SafeName safe = safe_name_parts(remote_name(artifact));
  const std::string name = safe.stem + safe.extension;
  // Starts at 1, meaning the plain name, and is kept between calls so that later pictures skip
  // numbers already tried. The reference stays valid because map entries do not move.
  int& suffix = next_suffix_.try_emplace(name, 1).first->second;
  // The first "chart.png" is written as it is and leaves 2; the next tries "chart-2.png", and if
  // that exists, "chart-3.png".
  for (;; ++suffix) {
    const std::filesystem::path path =
        folder_ / (suffix == 1 ? name : safe.stem + "-" + std::to_string(suffix) + safe.extension);
    if (!write_new_file(path, bytes)) continue;
    // The return skips the loop's own increment, so the number just used is passed here.
    ++suffix;
    // Recorded only once the file is written, so a record that failed to decode or write can be
    // tried again under the same id.
    if (!id.empty()) saved_ids_.insert(id);
    return path;
  }
}

void ArtifactFiles::print_saved(std::ostream& out, const rt::Map& artifact) {
  if (const std::optional<std::filesystem::path> path = save(artifact))
    out << "Saved: " << path->string() << "\n";
}

}  // namespace ornil_agents::examples::common
