// Artifact updates: each assembled into its artifact by artifactId, and answered with the update's
// own content and the artifact as assembled so far.
#include "ornil_agents/utils/a2a_connector/exchange.hpp"
#include "ornil_agents/utils/metadata_builders.hpp"
#include "platform/a2a/utils/parts.hpp"
#include "runtime/text/crypto.hpp"
#include "runtime/value/text_form.hpp"

namespace ornil_agents::utils::a2a_connector {

namespace {

constexpr std::string_view FINAL_RESPONSE_NAME = "final_response";

// What one update's parts say: a text artifact (any text part makes it one), or the first file.
struct ArtifactRecord {
  std::string content_type;
  // The text parts joined, or one line describing the file; the response shows it as this update's
  // own content.
  std::string content;
  std::optional<std::string> mime_type;
  std::optional<std::string> file_name;
  std::optional<std::string> file_data;
  std::optional<std::string> file_uri;
};

// Gives a missing name as the bare word None, for the file line and the duplicate log.
std::string name_text(const std::optional<std::string>& name) { return name ? *name : "None"; }

// Fills the file fields and a readable line in place of the contents. Bytes are used only when
// non-empty, likewise a URI; with neither, both fields stay null and the artifact is still
// answered.
std::optional<ArtifactRecord> file_record(const a2a::FileContent& file, const a2a::Artifact& artifact) {
  ArtifactRecord out;
  out.content_type = "file";
  const auto describe = [&](const auto& f) {
    out.mime_type = f.mime_type ? *f.mime_type : "application/octet-stream";
    // The file's own name wins, then the artifact's; with neither it stays null and the line below
    // shows None.
    out.file_name = f.name ? f.name : artifact.name;
  };
  std::visit(describe, file);
  const std::string shown = "File artifact: " + name_text(out.file_name);
  if (const auto* bytes = std::get_if<a2a::FileWithBytes>(&file); bytes && !bytes->bytes.empty()) {
    out.file_data = bytes->bytes;
    // The count is the length of the base64 text, not of the decoded file: a three-byte file
    // arrives as four characters and shows as "(4 bytes base64 data)".
    out.content = shown + " (" + std::to_string(bytes->bytes.size()) + " bytes base64 data)";
  } else if (const auto* uri = std::get_if<a2a::FileWithUri>(&file); uri && !uri->uri.empty()) {
    out.file_uri = uri->uri;
    out.content = shown + " (URI: " + uri->uri + ")";
  } else {
    out.content = shown + " (no content available)";
  }
  return out;
}

// Reduces an update to one record, or none when it has no parts or only parts that are neither
// text nor file; the update then gets no response and changes no state.
std::optional<ArtifactRecord> record_of(const a2a::Artifact& artifact) {
  if (artifact.parts.empty()) return std::nullopt;
  const std::vector<std::string> texts = a2a::get_text_parts(artifact.parts);
  // Decided by the kind of part, not by the joined text, so a single empty text part still makes a
  // text artifact with empty content.
  bool has_text = false;
  for (const a2a::Part& part : artifact.parts)
    has_text = has_text || std::holds_alternative<a2a::TextPart>(part.root);
  if (has_text) {
    ArtifactRecord out;
    out.content_type = "text";
    // Parts of one update are separated by a newline: "a" and "b" give "a\nb".
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i) out.content += "\n";
      out.content += texts[i];
    }
    return out;
  }
  // Reached only without text parts; files after the first are ignored.
  for (const a2a::Part& part : artifact.parts)
    if (const auto* file = std::get_if<a2a::FilePart>(&part.root)) return file_record(file->file, artifact);
  return std::nullopt;
}

// Builds the dump that responses list. It carries no text, so a text artifact's dump stays right
// while its text grows.
rt::Value info_of(const AssembledArtifact& artifact) {
  ArtifactInfo info;
  info.artifact_id = artifact.artifact_id;
  info.name = artifact.name;
  info.content_type = artifact.content_type;
  info.mime_type = artifact.mime_type;
  info.file_name = artifact.file_name;
  info.has_file_data = artifact.file_data.has_value();
  info.has_file_uri = artifact.file_uri.has_value();
  info.file_data = artifact.file_data;
  info.file_uri = artifact.file_uri;
  info.description = artifact.description;
  return rt::Value(info.model_dump());
}

// Overwrites everything the parts determine, so a file's fields are cleared when a text record
// takes its place. The id, name and description are the caller's to set beforehand, because the
// dump is rebuilt last from all of them.
void take_record(AssembledArtifact& artifact, ArtifactRecord record) {
  artifact.content_type = std::move(record.content_type);
  // A new string, not an assignment into the old one: a candidate copied from a stored artifact
  // shares its text pointer, and writing through it would change the stored text before the two
  // are compared.
  artifact.text = std::make_shared<std::string>(std::move(record.content));
  artifact.mime_type = std::move(record.mime_type);
  artifact.file_name = std::move(record.file_name);
  artifact.file_data = std::move(record.file_data);
  artifact.file_uri = std::move(record.file_uri);
  artifact.info = info_of(artifact);
}

// An appended text continues the artifact's text where it stopped; text wins over a file, and a
// file artifact keeps its first file.
void append_record(AssembledArtifact& artifact, ArtifactRecord record) {
  if (record.content_type != "text") return;
  if (artifact.content_type == "text") {
    *artifact.text += record.content;
    return;
  }
  take_record(artifact, std::move(record));
}

// What an assembled artifact keeps, as the exchange's bound counts it: its texts, its file twice
// (its own field and its ArtifactInfo), and about a kilobyte for the record and that map.
std::size_t kept_size(const AssembledArtifact& artifact) {
  constexpr std::size_t RECORD_SIZE = 1024;
  const auto size = [](const std::optional<std::string>& text) { return text ? text->size() : 0; };
  // A text artifact "a1" named "notes" holding "abc" counts 1024 + 2 + 5 + 3 = 1034.
  return RECORD_SIZE + artifact.artifact_id.size() + size(artifact.name) + size(artifact.description) +
         artifact.text->size() + size(artifact.mime_type) + size(artifact.file_name) +
         2 * (size(artifact.file_data) + size(artifact.file_uri));
}

// The bound's count moved from what an artifact kept to what it keeps now.
void recount(ornil_inference::AnswerBound& kept, std::size_t before, std::size_t after) {
  // The sizes are unsigned, so the smaller is always subtracted from the larger; a plain
  // difference would wrap when an artifact shrinks.
  if (after >= before)
    kept.add(after - before);
  else
    kept.release(before - after);
}

std::string hash_of(const AssembledArtifact& artifact) {
  return artifact_hash(
      artifact.artifact_id, artifact.name, artifact.content_type,
      artifact.content_type == "text" ? std::nullopt : artifact.mime_type,
      artifact.content_type == "text" ? std::optional<std::string>(*artifact.text) : std::nullopt);
}

rt::Value artifact_metadata(const a2a::TaskArtifactUpdateEvent& event, const std::string& content,
                            bool final) {
  // The built entries go in first, so an entry of the update's own metadata under the same key
  // replaces them.
  rt::Value metadata =
      create_metadata(content, rt::to_value(final ? Status::FINISHED : Status::RUNNING), final);
  if (event.metadata) {
    const std::string kind(rt::to_string(MetadataFieldKeys::KIND));
    for (const auto& [key, value] : *event.metadata) {
      if (final && key == kind) continue;  // a final update stays a final response
      metadata.as_map().set(key, value);
    }
  }
  return metadata;
}

}  // namespace

std::string artifact_hash(const std::string& artifact_id, const std::optional<std::string>& name,
                          const std::string& content_type, const std::optional<std::string>& mime_type,
                          const std::optional<std::string>& text_content) {
  const auto quoted = [](const std::optional<std::string>& v) {
    return v ? rt::repr_text(*v) : std::string("None");
  };
  // Keys are written in a fixed alphabetical order, so equal fields give equal hashes. A null name
  // is the bare None while a name "None" is quoted, which keeps the two apart.
  std::string text = "[";
  if (text_content) text += "('content', " + rt::repr_text(*text_content) + "), ";
  text += "('content_type', " + rt::repr_text(content_type) + "), ";
  text += "('id', " + rt::repr_text(artifact_id) + "), ";
  text += "('mime_type', " + quoted(mime_type) + "), ";
  text += "('name', " + quoted(name) + ")]";
  return rt::crypto::sha256_hex(text);
}

// Stores the update first, then answers from the stored artifact. An id seen before is appended to
// or replaced; a new id is stored as it comes, even when the update says append.
std::optional<rt::Map> handle_artifact_update(const a2a::TaskArtifactUpdateEvent& event,
                                              ExchangeState& state) {
  const a2a::Artifact& artifact = event.artifact;
  std::optional<ArtifactRecord> record = record_of(artifact);
  if (!record) return std::nullopt;
  const bool final = event.last_chunk.value_or(false);
  const bool final_response_name = artifact.name && *artifact.name == FINAL_RESPONSE_NAME;
  // Copied now because the record is moved into the artifact below; after an append this is still
  // just the added piece.
  std::string content = record->content;

  std::size_t index = 0;
  if (auto found = state.artifact_index.find(artifact.artifact_id); found == state.artifact_index.end()) {
    AssembledArtifact fresh;
    fresh.artifact_id = artifact.artifact_id;
    fresh.name = artifact.name;
    fresh.description = artifact.description;
    fresh.listed = !final_response_name;
    take_record(fresh, std::move(*record));
    // Counted before it is stored, so an artifact that breaks the bound is not kept.
    state.kept.add(kept_size(fresh));
    index = state.artifacts.size();
    state.artifacts.push_back(std::move(fresh));
    state.artifact_index.emplace(artifact.artifact_id, index);
  } else {
    index = found->second;
    AssembledArtifact& known = state.artifacts[index];
    if (event.append.value_or(false)) {
      const std::size_t before = kept_size(known);
      append_record(known, std::move(*record));
      recount(state.kept, before, kept_size(known));
    } else {
      // Works on a copy so the stored artifact stays intact for the comparison; the copy also
      // carries over its listed and complete flags.
      AssembledArtifact candidate = known;
      candidate.name = artifact.name;
      candidate.description = artifact.description;
      take_record(candidate, std::move(*record));
      if (!final_response_name && hash_of(candidate) == hash_of(known)) {
        logger().debug("Skipping duplicate artifact: " + name_text(artifact.name));
        // A repeated last chunk is still answered, since it marks the artifact complete.
        if (!final) return std::nullopt;
      } else {
        recount(state.kept, kept_size(known), kept_size(candidate));
        known = std::move(candidate);
      }
    }
  }
  // Looked up by index after the push_back above, which may have moved the elements.
  AssembledArtifact& assembled = state.artifacts[index];
  if (final) assembled.complete = true;
  state.response_artifact = index;

  rt::List artifacts;
  std::string task_state = "working";
  // Only the last chunk of "final_response" completes the task and lists the other artifacts. An
  // ordinary artifact's last chunk has "final" true while "task_state" stays "working".
  if (final_response_name) {
    if (final) {
      task_state = "completed";
      artifacts = state.listed_artifact_infos();
      state.response_terminal = true;
    }
  } else {
    artifacts.push_back(assembled.info);
  }

  rt::Map out;
  out.set("status", "success");
  out.set("task_state", std::move(task_state));
  out.set("content", content);
  out.set("final", final);
  out.set("task_id", event.task_id);
  out.set("context_id", event.context_id);
  out.set("metadata", artifact_metadata(event, content, final));
  // The key is left out when there is nothing to list, as for a "final_response" chunk that is not
  // the last.
  if (!artifacts.empty()) out.set("artifacts", std::move(artifacts));
  return out;
}

}  // namespace ornil_agents::utils::a2a_connector
