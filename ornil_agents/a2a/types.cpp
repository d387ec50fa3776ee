/*
 * Translates between file extensions and MIME types in both directions and checks artifact
 * payloads. One hand-written table feeds everything: the reverse table is computed from it at
 * load, so changing a row can change both look-ups. The look-ups scan their tables from the front
 * and answer a miss with a fallback value instead of an error. The artifact's field table ties the
 * base64 check to its data field, so a bad payload is refused during validation.
 */
#include "ornil_agents/a2a/types.hpp"

#include <algorithm>

#include "runtime/text/base64.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::a2a {

namespace rt = ornil::rt;

// Keys must be lower-case with the leading dot, because the look-up lower-cases the name's
// extension and then compares exactly. Row order matters where a type has several rows, since the
// last one supplies its extension: "image/jpeg" maps back to ".jpeg", "image/tiff" to ".tif".
// APPLICATION_XML and APPLICATION_OCTET_STREAM have no row and so no extension.
const std::vector<std::pair<std::string, MimeType>> EXTENSION_TO_MIME_TYPE = {
    {".txt", MimeType::TEXT_PLAIN},
    {".html", MimeType::TEXT_HTML},
    {".htm", MimeType::TEXT_HTML},
    {".css", MimeType::TEXT_CSS},
    {".js", MimeType::TEXT_JAVASCRIPT},
    {".csv", MimeType::TEXT_CSV},
    {".xml", MimeType::TEXT_XML},
    {".md", MimeType::TEXT_MARKDOWN},
    {".markdown", MimeType::TEXT_MARKDOWN},
    {".json", MimeType::APPLICATION_JSON},
    {".pdf", MimeType::APPLICATION_PDF},
    {".zip", MimeType::APPLICATION_ZIP},
    {".gz", MimeType::APPLICATION_GZIP},
    {".tar", MimeType::APPLICATION_TAR},
    {".doc", MimeType::APPLICATION_MSWORD},
    {".xls", MimeType::APPLICATION_EXCEL},
    {".ppt", MimeType::APPLICATION_POWERPOINT},
    {".docx", MimeType::APPLICATION_DOCX},
    {".xlsx", MimeType::APPLICATION_XLSX},
    {".pptx", MimeType::APPLICATION_PPTX},
    {".jpg", MimeType::IMAGE_JPEG},
    {".jpeg", MimeType::IMAGE_JPEG},
    {".png", MimeType::IMAGE_PNG},
    {".gif", MimeType::IMAGE_GIF},
    {".webp", MimeType::IMAGE_WEBP},
    {".svg", MimeType::IMAGE_SVG},
    {".bmp", MimeType::IMAGE_BMP},
    {".tiff", MimeType::IMAGE_TIFF},
    {".tif", MimeType::IMAGE_TIFF},
    {".ico", MimeType::IMAGE_ICO},
    {".mp3", MimeType::AUDIO_MP3},
    {".wav", MimeType::AUDIO_WAV},
    {".ogg", MimeType::AUDIO_OGG},
    {".aac", MimeType::AUDIO_AAC},
    {".flac", MimeType::AUDIO_FLAC},
    {".mp4", MimeType::VIDEO_MP4},
    {".avi", MimeType::VIDEO_AVI},
    {".mov", MimeType::VIDEO_MOV},
    {".wmv", MimeType::VIDEO_WMV},
    {".webm", MimeType::VIDEO_WEBM},
    {".mkv", MimeType::VIDEO_MKV},
    {".ttf", MimeType::FONT_TTF},
    {".otf", MimeType::FONT_OTF},
    {".woff", MimeType::FONT_WOFF},
    {".woff2", MimeType::FONT_WOFF2},
};

namespace {

std::vector<std::pair<MimeType, std::string>> reverse_extension_table() {
  std::vector<std::pair<MimeType, std::string>> reverse;
  for (const auto& [extension, mime] : EXTENSION_TO_MIME_TYPE) {
    auto known = std::find_if(reverse.begin(), reverse.end(),
                              [mime = mime](const auto& e) { return e.first == mime; });
    if (known != reverse.end())
      known->second = extension;  // the later row wins, the first position stays
    else
      reverse.emplace_back(mime, extension);
  }
  return reverse;
}

}  // namespace

// Defined after EXTENSION_TO_MIME_TYPE in this file, so built from it at load.
const std::vector<std::pair<MimeType, std::string>> MIME_TYPE_TO_EXTENSION = reverse_extension_table();

MimeType get_mime_type_from_filename(std::string_view filename) {
  // Only the last dot counts: "archive.tar.gz" is looked up as ".gz", and a bare ".json" as
  // ".json". A trailing dot leaves ".", which no row matches.
  size_t dot = filename.rfind('.');
  if (dot == std::string_view::npos) return MimeType::APPLICATION_OCTET_STREAM;
  // Full Unicode lower-casing: the Kelvin sign, for one, lower-cases to an ASCII "k".
  std::string extension = "." + rt::unicode::to_lower(filename.substr(dot + 1));
  for (const auto& [known, mime] : EXTENSION_TO_MIME_TYPE)
    if (known == extension) return mime;
  return MimeType::APPLICATION_OCTET_STREAM;
}

std::optional<std::string> get_extension_from_mime_type(std::string_view mime_type) {
  for (const auto& [mime, extension] : MIME_TYPE_TO_EXTENSION)
    if (mime == mime_type) return extension;
  return std::nullopt;
}

std::string Artifact::validate_base64(const std::string& data) {
  static constexpr std::string_view kMessage = "Artifact.data must be a valid base64-encoded string";
  // The decoder takes "=" after a complete group; strict base64 does not, so the shape is checked
  // first: whole groups of four, with at most two pads, all at the end.
  size_t pads = data.size() - std::min(data.size(), data.find_last_not_of('=') + 1);
  // "QQ==" has its last other character at index 1, so pads is 4 - 2 = 2 and it passes. For "===="
  // the search finds nothing and npos + 1 wraps to 0, giving 4 pads and a refusal; the empty text
  // gives 0 and passes.
  if (data.size() % 4 != 0 || pads > 2) throw rt::ValueError(std::string(kMessage));
  try {
    // The decoded bytes are dropped; only whether decoding raises matters here.
    rt::base64::decode(data);
  } catch (const rt::Error&) {
    throw rt::ValueError(std::string(kMessage));
  }
  return data;
}

void Artifact::describe(rt::FieldTable& f) {
  f.field("artifact_type", &Artifact::artifact_type);
  // The check can only accept or raise: its lambda discards the returned copy, so the field keeps
  // the text as given.
  f.field("data", &Artifact::data).required().check([](const std::string& data) { validate_base64(data); });
  f.field("name", &Artifact::name).required();
  f.field("description", &Artifact::description);
  f.field("mime_type", &Artifact::mime_type).required();
  f.field("metadata", &Artifact::metadata);
}

}  // namespace ornil_agents::a2a
