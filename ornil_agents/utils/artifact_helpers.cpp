/*
 * Turns text or bytes into base64 artifact payloads and wraps them as graph Commands or plain
 * mappings. Raw data runs through ArtifactHandler::create_artifact, which settles the MIME type,
 * encodes, may answer from the cache, and otherwise builds the payload through a2a::Artifact. The
 * module functions share one handler but neither read nor fill its cache, so the cache serves
 * direct users of a handler. Ready-made artifacts skip that path:
 * create_multiple_artifacts_command converts them item by item, while the delegation and older
 * list functions pass the caller's value through.
 */
#include "ornil_agents/utils/artifact_helpers.hpp"

#include <exception>

#include "ornil_agents/a2a/types.hpp"
#include "ornil_agents/utils/deprecation.hpp"
#include "runtime/text/base64.hpp"
#include "runtime/text/crypto.hpp"
#include "runtime/value/enums.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::utils {

namespace rt = ornil::rt;
namespace lg = ornil::lg;

namespace {

// Passed to each deprecation warning below, so the functions concerned all report the same
// version.
constexpr std::string_view kDeprecatedSince = "0.5.0";

std::shared_ptr<lg::Command> command_with(rt::Map update) {
  return std::make_shared<lg::Command>(rt::Value(std::move(update)));
}

// Adds "metadata" only for a delta that holds something; the caller's mapping itself goes in.
void add_metadata_delta(rt::Map& update, const rt::Value& metadata_update) {
  if (metadata_update.truthy()) update.set("metadata", metadata_update);
}

}  // namespace

// ---- ArtifactHandler ----

rt::Map ArtifactHandler::create_artifact(std::string result, const rt::Value& data, std::string artifact_name,
                                         std::string artifact_description,
                                         std::optional<std::string> mime_type, bool enable_deduplication) {
  // The MIME type has to be settled first, since it decides how text data is treated and is part
  // of the cache key. With "text/plain" the text "hi" becomes "aGk="; with "image/png" the same
  // text would be passed on as it stands.
  std::string mime = _infer_mime_type(artifact_name, mime_type);
  std::string b64_data = _encode_to_base64(data, _is_text_mime(mime));

  std::string key;
  if (enable_deduplication) {
    // The key covers the encoded data, so equal content given as bytes or as text of a text type
    // shares an entry. The description and the result text are not in the key: a second call that
    // differs only in its description gets the earlier payload with the earlier description.
    key = generate_artifact_hash(b64_data, artifact_name, mime);
    std::optional<rt::Map> cached;
    {
      std::lock_guard lock(mutex_);
      // The entry is copied out under the lock, because another thread may clear or rehash the map
      // once the lock is gone and so invalidate the iterator.
      if (auto it = _artifact_cache.find(key); it != _artifact_cache.end()) cached = it->second;
    }
    if (cached) {
      // On a hit the caller's `result` is dropped and the text names the cached payload instead.
      rt::Value payload = cached->get("artifact");
      return rt::Map{{"result", "Using cached artifact: " + payload.get("name").str()},
                     {"artifact", payload}};
    }
  }

  // Runs outside the lock, so a slow build does not hold up other threads. The strings are moved
  // away here, which is why the key has to be computed earlier.
  rt::Map payload = _build_artifact_payload(std::move(b64_data), std::move(artifact_name),
                                            std::move(artifact_description), std::move(mime));
  rt::Map created{{"result", std::move(result)}, {"artifact", std::move(payload)}};
  if (enable_deduplication) {
    // Reached only after the payload was built, so a call that throws leaves no entry. If two
    // threads built the same artifact at once, the later one replaces the earlier entry.
    std::lock_guard lock(mutex_);
    _artifact_cache.insert_or_assign(key, created);
  }
  return created;
}

rt::Map ArtifactHandler::create_file_artifact(std::string result, const rt::Value& artifact_data,
                                              std::string artifact_name, std::string artifact_description,
                                              std::optional<std::string> mime_type,
                                              bool enable_deduplication) {
  warn_deprecated("method", "create_file_artifact", kDeprecatedSince,
                  "Use create_artifact(...) which handles text and binary.");
  // The caller's de-duplication choice is passed on, so this older form shares cache entries with
  // create_artifact.
  return create_artifact(std::move(result), artifact_data, std::move(artifact_name),
                         std::move(artifact_description), std::move(mime_type), enable_deduplication);
}

rt::Map ArtifactHandler::create_text_artifact(std::string result, std::string artifact_text,
                                              std::string artifact_name, std::string artifact_description,
                                              std::optional<std::string> mime_type,
                                              bool enable_deduplication) {
  warn_deprecated("method", "create_text_artifact", kDeprecatedSince,
                  "Use create_artifact(...) which handles text and binary.");
  // Wrapping the string in a Value makes it text data, so with a non-text MIME type it is taken as
  // base64 and not encoded.
  return create_artifact(std::move(result), rt::Value(std::move(artifact_text)), std::move(artifact_name),
                         std::move(artifact_description), std::move(mime_type), enable_deduplication);
}

std::string ArtifactHandler::create_error_response(std::string_view error_message) const {
  return "Error: " + std::string(error_message);
}

// Equal artifacts requested after this are built anew and cached again.
void ArtifactHandler::clear_cache() {
  std::lock_guard lock(mutex_);
  _artifact_cache.clear();
}

int64_t ArtifactHandler::get_cache_size() const {
  std::lock_guard lock(mutex_);
  return static_cast<int64_t>(_artifact_cache.size());
}

std::string ArtifactHandler::generate_artifact_hash(std::string_view artifact_data, std::string_view name,
                                                    std::string_view mime_type) {
  // Joining the parts with a bare separator would let "a:b" + "c" and "a" + "b:c" share a key and
  // answer one artifact with another's payload; a length before each part keeps them apart.
  std::string joined;
  // The triple "a:b", "c", "" joins to "3:a:b1:c0:", while "a", "b:c", "" joins to "1:a3:b:c0:".
  // The order of the parts matters too, so swapping data and name gives another key.
  for (std::string_view part : {artifact_data, name, mime_type}) {
    joined += std::to_string(part.size());
    joined += ':';
    joined += part;
  }
  return rt::crypto::sha256_hex(joined);
}

std::string ArtifactHandler::_infer_mime_type(std::string_view artifact_name,
                                              const std::optional<std::string>& override_mime_type) const {
  // A given type wins without being compared with the name's extension; an empty one counts as not
  // given.
  if (override_mime_type && !override_mime_type->empty()) return *override_mime_type;
  return std::string(rt::to_string(a2a::get_mime_type_from_filename(artifact_name)));
}

bool ArtifactHandler::_is_text_mime(std::string_view mime) const {
  // The match is case-sensitive and "application/json" must match in full: "application/json;
  // charset=utf-8" is not text here, so a string sent with it is taken as base64 already.
  return mime.starts_with("text/") || mime == "application/json";
}

std::string ArtifactHandler::_encode_to_base64(const rt::Value& data, bool treat_as_text) const {
  // Bytes are encoded whatever the MIME type says; `treat_as_text` matters for text data alone.
  if (data.is_bytes()) return rt::base64::encode(data.as_bytes().data());
  // Text of a non-text type is handed on unchanged, and this method does not check that it is
  // base64.
  if (data.is_text()) return treat_as_text ? rt::base64::encode(data.as_text()) : data.as_text();
  throw rt::TypeError("data must be bytes or str");
}

rt::Map ArtifactHandler::_build_artifact_payload(std::string b64_data, std::string name,
                                                 std::string description, std::string mime) const {
  // Going through the model and dumping it gives the payload the model's own form instead of the
  // raw five keys. A validation error leaves create_artifact as an exception. The artifact type is
  // FILE for text and binary data alike.
  auto artifact =
      a2a::Artifact::model_validate(rt::Map{{"artifact_type", rt::to_value(a2a::ArtifactType::FILE)},
                                            {"data", std::move(b64_data)},
                                            {"name", std::move(name)},
                                            {"description", std::move(description)},
                                            {"mime_type", std::move(mime)}});
  return artifact.model_dump();
}

ArtifactHandler& _default_handler() {
  // Constructed on the first call; C++ makes that initialization thread-safe, and the handler then
  // lasts until the process ends.
  static ArtifactHandler handler;
  return handler;
}

// ---- module functions ----

std::shared_ptr<lg::Command> create_artifact_command(std::string result, const rt::Value& artifact_data,
                                                     std::string artifact_name,
                                                     std::string artifact_description,
                                                     std::optional<std::string> mime_type,
                                                     const rt::Value& metadata_update) {
  rt::Map created =
      _default_handler().create_artifact(std::move(result), artifact_data, std::move(artifact_name),
                                         std::move(artifact_description), std::move(mime_type),
                                         /*enable_deduplication=*/false);
  // create_artifact answers with a single "artifact", while the update carries a list under
  // "artifacts", so the one payload is wrapped here.
  rt::Map update{{"result", created.at("result")}, {"artifacts", rt::List{created.at("artifact")}}};
  add_metadata_delta(update, metadata_update);
  return command_with(std::move(update));
}

std::shared_ptr<lg::Command> create_multiple_artifacts_command(std::string result, const rt::Value& artifacts,
                                                               const rt::Value& metadata_update) {
  // Emptiness is tested before the type, so null gives the ValueError, and a non-empty value that
  // is not a list gives the TypeError below.
  if (!artifacts.truthy()) throw rt::ValueError("At least one of 'artifacts' must be provided and non-empty");
  if (!artifacts.is_list()) throw rt::TypeError("artifacts items must be Artifact or dict");
  rt::List payloads;
  // The Command is built after the loop, so one bad item fails the whole call and no partial list
  // gets out.
  for (const rt::Value& item : artifacts.as_list()) {
    if (auto artifact = item.object_as<a2a::Artifact>()) {
      payloads.push_back(rt::Value(artifact->model_dump()));
    } else if (item.is_map()) {
      try {
        payloads.push_back(rt::Value(a2a::Artifact::model_validate(item.as_map()).model_dump()));
      } catch (const rt::ValidationError& e) {
        // The current exception is passed along to keep the validation error as the cause; it has
        // to be fetched inside this handler.
        throw rt::ValueError("Invalid artifact dict: " + std::string(e.what()), std::current_exception());
      }
    } else {
      throw rt::TypeError("artifacts items must be Artifact or dict");
    }
  }
  rt::Map update{{"result", std::move(result)}, {"artifacts", std::move(payloads)}};
  add_metadata_delta(update, metadata_update);
  return command_with(std::move(update));
}

std::shared_ptr<lg::Command> create_delegation_response_with_artifacts(std::string result,
                                                                       const rt::Value& artifacts,
                                                                       std::string agent_name) {
  // With agent name "search", the result "done" becomes "[search] done"; without a name the text
  // is unchanged.
  std::string text = agent_name.empty() ? std::move(result) : "[" + agent_name + "] " + result;
  rt::Map update{{"result", std::move(text)}};
  // The items are neither validated nor dumped here, unlike in create_multiple_artifacts_command.
  // Null or empty artifacts leave the key out.
  if (artifacts.truthy()) update.set("artifacts", artifacts);
  return command_with(std::move(update));
}

std::pair<std::string, rt::Value> extract_artifacts_from_agent_response(const rt::Value& result) {
  if (!result.is_map()) return {result.str(), rt::make_list()};
  const rt::Map& response = result.as_map();
  const rt::Value* output = response.find("output");
  std::string answer = output ? output->str() : result.str();

  // Starts as an empty list, so that callers get a list on each normal return and need no null
  // check.
  rt::Value artifacts = rt::make_list();
  if (const rt::Value* state = response.find("full_final_state")) {
    if (!state->is_map())
      throw rt::TypeError("full_final_state must be a mapping, not " + state->type_name());
    // Something other than a list under "artifacts" is ignored, whereas a wrong type for the state
    // around it is an error.
    if (const rt::Value* found = state->find("artifacts"); found && found->is_list()) artifacts = *found;
  }
  return {std::move(answer), std::move(artifacts)};
}

std::string create_error_response(std::string_view error_message) {
  return _default_handler().create_error_response(error_message);
}

rt::Map create_artifact_response(std::string result, const rt::Value& artifact_data,
                                 std::string artifact_name, std::string artifact_description,
                                 std::optional<std::string> mime_type) {
  warn_deprecated("function", "create_artifact_response", kDeprecatedSince,
                  "Use create_artifact_command(...) which returns a Command update.");
  rt::Map created =
      _default_handler().create_artifact(std::move(result), artifact_data, std::move(artifact_name),
                                         std::move(artifact_description), std::move(mime_type),
                                         /*enable_deduplication=*/false);
  // The same shape as the update in create_artifact_command, but as a plain mapping and with no
  // place for a metadata delta.
  return rt::Map{{"result", created.at("result")}, {"artifacts", rt::List{created.at("artifact")}}};
}

rt::Map create_text_artifact_response(std::string result, std::string artifact_text,
                                      std::string artifact_name, std::string artifact_description,
                                      std::optional<std::string> mime_type) {
  warn_deprecated("function", "create_text_artifact_response", kDeprecatedSince,
                  "Use create_artifact_command(...) which handles text and binary.");
  // The payload stays under "artifact" and is not put in a list, so readers of
  // create_artifact_response's "artifacts" cannot read this result the same way.
  return _default_handler().create_artifact(std::move(result), rt::Value(std::move(artifact_text)),
                                            std::move(artifact_name), std::move(artifact_description),
                                            std::move(mime_type), /*enable_deduplication=*/false);
}

rt::Map create_multiple_artifacts_response(std::string result, const rt::Value& artifacts) {
  warn_deprecated("function", "create_multiple_artifacts_response", kDeprecatedSince,
                  "Use create_artifact_command(...) and compose updates instead of dict responses.");
  // A null or empty `artifacts` is accepted and the key is still set, while
  // create_multiple_artifacts_command refuses it.
  return rt::Map{{"result", std::move(result)}, {"artifacts", artifacts}};
}

}  // namespace ornil_agents::utils
