// The vocabulary of artifacts: MIME and artifact types, the extension tables and their look-ups,
// and the Artifact record whose dump is the artifact payload that tools return and the A2A server
// sends.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/value/enums.hpp"
#include "runtime/value/record.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::a2a {

// A member is its text: it compares equal to it and a plain text finds the same table entries.
// clang-format off
ORNIL_STRING_ENUM(MimeType,
                  (TEXT_PLAIN, "text/plain"),
                  (TEXT_HTML, "text/html"),
                  (TEXT_CSS, "text/css"),
                  (TEXT_JAVASCRIPT, "text/javascript"),
                  (TEXT_CSV, "text/csv"),
                  (TEXT_XML, "text/xml"),
                  (TEXT_MARKDOWN, "text/markdown"),
                  (APPLICATION_JSON, "application/json"),
                  (APPLICATION_XML, "application/xml"),
                  (APPLICATION_PDF, "application/pdf"),
                  (APPLICATION_ZIP, "application/zip"),
                  (APPLICATION_GZIP, "application/gzip"),
                  (APPLICATION_TAR, "application/x-tar"),
                  (APPLICATION_OCTET_STREAM, "application/octet-stream"),
                  (APPLICATION_MSWORD, "application/msword"),
                  (APPLICATION_EXCEL, "application/vnd.ms-excel"),
                  (APPLICATION_POWERPOINT, "application/vnd.ms-powerpoint"),
                  (APPLICATION_DOCX, "application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
                  (APPLICATION_XLSX, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
                  (APPLICATION_PPTX, "application/vnd.openxmlformats-officedocument.presentationml.presentation"),
                  (IMAGE_JPEG, "image/jpeg"),
                  (IMAGE_PNG, "image/png"),
                  (IMAGE_GIF, "image/gif"),
                  (IMAGE_WEBP, "image/webp"),
                  (IMAGE_SVG, "image/svg+xml"),
                  (IMAGE_BMP, "image/bmp"),
                  (IMAGE_TIFF, "image/tiff"),
                  (IMAGE_ICO, "image/x-icon"),
                  (AUDIO_MP3, "audio/mpeg"),
                  (AUDIO_WAV, "audio/wav"),
                  (AUDIO_OGG, "audio/ogg"),
                  (AUDIO_AAC, "audio/aac"),
                  (AUDIO_FLAC, "audio/flac"),
                  (VIDEO_MP4, "video/mp4"),
                  (VIDEO_AVI, "video/x-msvideo"),
                  (VIDEO_MOV, "video/quicktime"),
                  (VIDEO_WMV, "video/x-ms-wmv"),
                  (VIDEO_WEBM, "video/webm"),
                  (VIDEO_MKV, "video/x-matroska"),
                  (FONT_TTF, "font/ttf"),
                  (FONT_OTF, "font/otf"),
                  (FONT_WOFF, "font/woff"),
                  (FONT_WOFF2, "font/woff2"));
// clang-format on

ORNIL_STRING_ENUM(ArtifactType, (FILE, "file"), (DATA, "data"), (TEXT, "text"));

// Lower-case extension with its leading "." to MIME type, in table order. Read-only after load.
extern const std::vector<std::pair<std::string, MimeType>> EXTENSION_TO_MIME_TYPE;
// The reverse: each MIME type that has an extension, at its first position in the table above,
// with the extension of its last row (".htm" for "text/html").
extern const std::vector<std::pair<MimeType, std::string>> MIME_TYPE_TO_EXTENSION;

// The MIME type for the text after the last "." of the whole name (lower-cased); octet-stream when
// the name has no "." or the extension is not in the table.
MimeType get_mime_type_from_filename(std::string_view filename);
// The extension for a MIME type exactly as given (no case folding, no parameters); none when the
// type has none.
std::optional<std::string> get_extension_from_mime_type(std::string_view mime_type);

// One artifact. Built with model_validate (from a mapping or another Artifact); undeclared keys are
// dropped. model_dump() is the artifact payload: the six fields in order, all present.
struct Artifact : ornil::rt::Record<Artifact> {
  ArtifactType artifact_type = ArtifactType::FILE;
  std::string data;  // base64 text, checked by validate_base64; required
  std::string name;  // required
  std::string description;
  std::string mime_type;  // any text; required
  std::optional<ornil::rt::Map> metadata;

  static constexpr auto extra_policy = ornil::rt::ExtraPolicy::Ignore;
  static void describe(ornil::rt::FieldTable& f);

  // The validator of `data`: returns it unchanged when it is strict standard base64 (whole groups
  // of four, at most two "=" pads and only where needed, nothing else); otherwise raises ValueError
  // "Artifact.data must be a valid base64-encoded string". The empty text is valid.
  static std::string validate_base64(const std::string& data);
};

}  // namespace ornil_agents::a2a
