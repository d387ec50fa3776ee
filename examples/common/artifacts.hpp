// What the example A2A clients do with the artifacts a reply brings: read an artifact record's
// fields as they are shown, report its file data, and save each received picture once.
//
//   ArtifactFiles files(out_dir);                    // --out-dir (add_out_dir_option), made now
//   for (const rt::Value& item : artifacts) {
//     const rt::Map& artifact = item.as_map();
//     out << "Name: " << shown_field(artifact, "name") << "\n";
//     print_file_data(out, artifact);                // "CSV Preview ...", "Image size: N bytes", ...
//     files.print_saved(out, artifact);              // "Saved: <path>" for a picture it writes
//   }
//
// A remote artifact's file name is never trusted as a path: ArtifactFiles keeps its last path
// component, puts "_" for every character outside [A-Za-z0-9._-] and for a leading ".", cuts it to
// 100 characters before its extension, and creates each file new inside its folder: never over a
// file or through a link that is there (name-2.png, name-3.png, ... instead).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

#include "runtime/value/value.hpp"

namespace CLI {
class App;
}

namespace ornil_agents::examples::common {

// A record's field as a client shows it, on the one line of its label: `absent` ("unknown") when
// the key is absent, "None" when it is null, else its text. Every text of a record that these print
// is a server's, so its control characters are shown escaped (rt::terminal_text), and a field's
// line breaks too (rt::terminal_line): a file's contents alone keep their lines, each after the
// first quoted (rt::terminal_block) or indented under its label.
std::string shown_field(const ornil::rt::Map& artifact, std::string_view key,
                        std::string_view absent = "unknown");

// The record's "file_data" when it holds some base64 text: none for absent, null or empty.
std::optional<std::string> file_data_of(const ornil::rt::Map& artifact);

// The base64 text decoded, characters outside the alphabet skipped first; ValueError for a text
// that still does not decode (its padding wrong).
std::string decode_file_data(std::string_view base64);

// The file data of a record with some, one line by its MIME type ("mime_type"): exactly
// "text/csv", "CSV Preview (first 200 chars): " and its first 200 code points then "..."; one
// beginning with "image/", "Image size: N bytes" decoded; any other, "File data available (base64
// encoded)". Data that does not decode (or a CSV that is no UTF-8) gives "Could not decode file
// data: <why>". Nothing for a record without file data.
void print_file_data(std::ostream& out, const ornil::rt::Map& artifact);

// The file data of a record as the hierarchy client shows it, each line indented by two spaces:
// none, "No file data available"; exactly "text/csv", "CSV Content (N lines):" (the text split at
// every line feed) and the first `preview_lines` lines that are not blank, each after four spaces
// and whole, then "... and M more lines" when there are more; one beginning with "image/", "Image
// size: N bytes" decoded and "Image format: <type>"; any other, "File data size: N characters
// (base64 encoded)". Data that does not decode gives "Could not decode file data: <why>".
void print_file_preview(std::ostream& out, const ornil::rt::Map& artifact, std::size_t preview_lines);

// The most characters a saved file's name keeps before its extension, as the example tools' names.
inline constexpr std::size_t MAX_FILE_STEM_LENGTH = 100;
// The longest text from a name's last "." that is kept as its extension ("name.png").
inline constexpr std::size_t MAX_FILE_EXTENSION_LENGTH = 16;

// A remote file name made safe to write under a folder of ours (see above); "artifact" when
// nothing of it is left.
std::string safe_file_name(std::string_view remote_name);

// --out-dir DIR: where received pictures are written (default the working directory).
void add_out_dir_option(CLI::App& app, std::string& out_dir);

// Writes the received pictures of a run under one folder, each artifact once.
class ArtifactFiles {
 public:
  // Makes the folder (and its parents) when it is not there; SetupFailure "cannot create --out-dir
  // <folder>: <why>" when it cannot be made, so a client builds this before it sends anything.
  explicit ArtifactFiles(std::filesystem::path folder);

  // A picture record's decoded data written to a new file under the folder the first time its
  // "artifact_id" comes (every time for a record without one), named by its "file_name" (else its
  // "name") made safe; a name already taken there by anything (a file, a link, a folder) gets the
  // next free "-N" before its extension. The file's path; none for a record already saved, one
  // that is no picture ("mime_type" not "image/..."), has no data or does not decode.
  // RuntimeError "cannot write <path>: <why>" when the file cannot be written.
  std::optional<std::filesystem::path> save(const ornil::rt::Map& artifact);
  // save, then "Saved: <path>" when it wrote a file.
  void print_saved(std::ostream& out, const ornil::rt::Map& artifact);

 private:
  std::filesystem::path folder_;
  std::set<std::string> saved_ids_;
  std::map<std::string, int> next_suffix_;  // safe name to the next "-N" to try
};

}  // namespace ornil_agents::examples::common
