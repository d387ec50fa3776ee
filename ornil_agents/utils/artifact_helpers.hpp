// Building the artifacts that tools hand to users beside their text answer.
//
// ArtifactHandler turns text or bytes into an artifact payload (the model_dump of an a2a::Artifact:
// "artifact_type", "data" as base64, "name", "description", "mime_type", "metadata") and can answer
// an artifact it has already built from a per-instance cache. The module functions wrap it for
// tools: the current form is a graph Command whose update carries "result", "artifacts" and an
// optional "metadata" delta; three older functions return plain mappings and warn on every call
// that they are deprecated.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/graph/command.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::utils {

class ArtifactHandler {
 public:
  ArtifactHandler() = default;
  ArtifactHandler(const ArtifactHandler&) = delete;
  ArtifactHandler& operator=(const ArtifactHandler&) = delete;

  // The artifact creation result {"result", "artifact"}. `data` is text or bytes (anything else:
  // TypeError "data must be bytes or str"). The MIME type is `mime_type` when given and not empty,
  // else the one of `artifact_name`'s extension. Data of a text type ("text/..." or exactly
  // "application/json") is base64-encoded from its UTF-8 bytes; for any other type bytes are
  // encoded and text is taken to be base64 already (and must be valid). With de-duplication, an
  // artifact with the same encoded data, name and MIME type as an earlier one is answered from the
  // cache: "result" reads "Using cached artifact: <name>" and the payload is the earlier one.
  ornil::rt::Map create_artifact(std::string result, const ornil::rt::Value& data, std::string artifact_name,
                                 std::string artifact_description = "",
                                 std::optional<std::string> mime_type = std::nullopt,
                                 bool enable_deduplication = true);

  // Deprecated since 0.5.0: create_artifact with `artifact_data` as its data.
  ornil::rt::Map create_file_artifact(std::string result, const ornil::rt::Value& artifact_data,
                                      std::string artifact_name, std::string artifact_description = "",
                                      std::optional<std::string> mime_type = std::nullopt,
                                      bool enable_deduplication = true);
  // Deprecated since 0.5.0: create_artifact with `artifact_text` as its data (the MIME type still
  // decides whether it is handled as text).
  ornil::rt::Map create_text_artifact(std::string result, std::string artifact_text,
                                      std::string artifact_name, std::string artifact_description = "",
                                      std::optional<std::string> mime_type = std::nullopt,
                                      bool enable_deduplication = true);

  // "Error: " followed by the message.
  std::string create_error_response(std::string_view error_message) const;

  void clear_cache();
  int64_t get_cache_size() const;

  // The de-duplication key: SHA-256 (64 lower-case hex digits) of the three parts, each prefixed
  // with its length in bytes, so that no two different triples share a key.
  static std::string generate_artifact_hash(std::string_view artifact_data, std::string_view name,
                                            std::string_view mime_type);

 private:
  std::string _infer_mime_type(std::string_view artifact_name,
                               const std::optional<std::string>& override_mime_type) const;
  bool _is_text_mime(std::string_view mime) const;
  std::string _encode_to_base64(const ornil::rt::Value& data, bool treat_as_text) const;
  ornil::rt::Map _build_artifact_payload(std::string b64_data, std::string name, std::string description,
                                         std::string mime) const;

  // Guards each single look-up, insertion, clearing or count; a look-up and the later insertion
  // are separate steps, so two identical artifacts built at once may both be built.
  mutable std::mutex mutex_;
  std::unordered_map<std::string, ornil::rt::Map> _artifact_cache;
};

// The process's handler, shared by every tool; the module functions use it without de-duplication.
ArtifactHandler& _default_handler();

// A Command whose update holds "result", "artifacts" (the one payload) and, when `metadata_update`
// is a non-empty mapping, "metadata" (that very mapping).
std::shared_ptr<ornil::lg::Command> create_artifact_command(
    std::string result, const ornil::rt::Value& artifact_data, std::string artifact_name,
    std::string artifact_description = "", std::optional<std::string> mime_type = std::nullopt,
    const ornil::rt::Value& metadata_update = {});

// A Command with several artifacts: each item of the list is an a2a::Artifact object (dumped as it
// is) or a mapping (validated as an Artifact and dumped). ValueError "At least one of 'artifacts'
// must be provided and non-empty" for a null or empty list; ValueError "Invalid artifact dict: ..."
// (caused by the ValidationError) for a mapping that is no artifact; TypeError "artifacts items
// must be Artifact or dict" for any other item.
std::shared_ptr<ornil::lg::Command> create_multiple_artifacts_command(
    std::string result, const ornil::rt::Value& artifacts = {}, const ornil::rt::Value& metadata_update = {});

// The delegation tool's Command: "result" prefixed with "[<agent_name>] " when a name is given, and
// "artifacts" (the caller's own list) when it holds any.
std::shared_ptr<ornil::lg::Command> create_delegation_response_with_artifacts(
    std::string result, const ornil::rt::Value& artifacts, std::string agent_name = "");

// The answer text and the artifact list of an agent run result ({"output", "full_final_state"}):
// a non-mapping gives its text form and an empty list; a missing "output" gives the text form of
// the whole mapping; a missing or non-list "artifacts" gives an empty list. The list found is
// returned itself. A "full_final_state" that is not a mapping raises TypeError.
std::pair<std::string, ornil::rt::Value> extract_artifacts_from_agent_response(
    const ornil::rt::Value& result);

// "Error: " followed by the message.
std::string create_error_response(std::string_view error_message);

// Deprecated since 0.5.0: {"result", "artifacts": [payload]}.
ornil::rt::Map create_artifact_response(std::string result, const ornil::rt::Value& artifact_data,
                                        std::string artifact_name, std::string artifact_description = "",
                                        std::optional<std::string> mime_type = std::nullopt);
// Deprecated since 0.5.0: the handler's {"result", "artifact"} unchanged.
ornil::rt::Map create_text_artifact_response(std::string result, std::string artifact_text,
                                             std::string artifact_name, std::string artifact_description = "",
                                             std::optional<std::string> mime_type = std::nullopt);
// Deprecated since 0.5.0: {"result", "artifacts"} with the caller's own list, not validated.
ornil::rt::Map create_multiple_artifacts_response(std::string result, const ornil::rt::Value& artifacts);

}  // namespace ornil_agents::utils
