/*
 * Moves values between callers and an object storage client, one object per key. Each keyed
 * operation first builds the object key through _get_object_key, outside its try block, so a
 * refused key surfaces as a ValueError and is neither rewrapped nor swallowed. store then encodes
 * the value and uploads it, and retrieve downloads the body and decodes it; both pick the form
 * from use_json. Failures become StorageErrors that keep their cause, or a KeyError for a missing
 * object, while exists and delete_ log client failures and return.
 */
#include "ornil_agents/storage/providers/object_storage.hpp"

#include <utility>

#include "ornil_agents/storage/providers/tagged_form.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/http/url.hpp"
#include "runtime/value/json.hpp"

namespace ornil_agents::storage::providers {

namespace rt = ornil::rt;

namespace {

rt::logging::Logger& object_storage_logger() {
  // Looked up once, at the first call; later calls reuse the same reference.
  static rt::logging::Logger& instance =
      utils::LoggerManager().get_logger("ornil_agents.storage.providers.object_storage");
  return instance;
}

std::string normalized_prefix(std::string prefix) {
  // An empty prefix stays empty: adding "/" would make every object key begin with a slash.
  if (prefix.empty()) return prefix;
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  // "tool_outputs//" is trimmed to "tool_outputs" and comes back as "tool_outputs/".
  return prefix + "/";
}

// The JSON body as the host's encoder writes it by default, except that NaN and the infinities are
// refused: other programs read these objects, and no strict JSON reader takes those tokens.
rt::JsonDumpOptions body_json() { return {.allow_nan = false, .default_fn = rt::json_default_str}; }

}  // namespace

ObjectStorageProvider::ObjectStorageProvider(std::shared_ptr<BaseObjectStorageClient> client,
                                             std::string prefix, bool use_json)
    : client(std::move(client)), prefix(normalized_prefix(std::move(prefix))), use_json(use_json) {}

std::string ObjectStorageProvider::_get_object_key(const std::string& key) const {
  // A key lies below the prefix and must stay there: a leading "/" would begin a path of its own,
  // and a "." or ".." segment climbs out once the path is resolved on the way to the store.
  if (key.starts_with('/') || rt::has_dot_segment(key))
    throw rt::ValueError("Storage key must not begin with '/' or have a '.' or '..' segment: '" + key + "'");
  return prefix + key;
}

rt::Bytes ObjectStorageProvider::_serialize_data(const rt::Value& data) const {
  try {
    return rt::Bytes(use_json ? rt::dump_json(data, body_json()) : encode_tagged(data));
  } catch (...) {
    const std::exception_ptr error = rt::current_ordinary_error();
    throw StorageError("Failed to serialize data: " + rt::error_text(error), error);
  }
}

rt::Value ObjectStorageProvider::_deserialize_data(const rt::Bytes& data_bytes) const {
  try {
    // The form follows use_json, not the "format" metadata that store wrote, so a provider must
    // read with the setting the object was written with: the tagged reader refuses a JSON body
    // because it does not begin with the magic bytes.
    return use_json ? rt::parse_json(data_bytes.data()) : decode_tagged(data_bytes.data());
  } catch (...) {
    const std::exception_ptr error = rt::current_ordinary_error();
    throw StorageError("Failed to deserialize data: " + rt::error_text(error), error);
  }
}

void ObjectStorageProvider::store(const std::string& key, const rt::Value& data) {
  const std::string object_key = _get_object_key(key);
  try {
    // Encoded inside the try, so an encoding failure is wrapped a second time below, and it ends
    // the call before anything is uploaded.
    rt::Bytes body = _serialize_data(data);
    client->upload(object_key, std::move(body), std::nullopt,
                   use_json ? "application/json" : "application/octet-stream",
                   ObjectMetadata{{"storage_key", key}, {"format", use_json ? "json" : "tagged"}});
    object_storage_logger().debug("Stored data to object storage: %s", object_key);
  } catch (...) {
    const std::exception_ptr error = rt::current_ordinary_error();
    throw StorageError("Failed to store data in object storage: " + rt::error_text(error), error);
  }
}

rt::Value ObjectStorageProvider::retrieve(const std::string& key) {
  const std::string object_key = _get_object_key(key);
  try {
    return _deserialize_data(client->get(object_key));
  } catch (const rt::KeyError& error) {
    // Keeps a missing object apart from other failures; the catch-all below would make it a
    // StorageError. Decoding errors are already StorageErrors by this point, so a KeyError here
    // comes from the client's get.
    throw rt::KeyError("Key '" + key + "' not found in object storage: " + error.what(),
                       std::current_exception());
  } catch (...) {
    const std::exception_ptr error = rt::current_ordinary_error();
    throw StorageError("Failed to retrieve data from object storage: " + rt::error_text(error), error);
  }
}

bool ObjectStorageProvider::exists(const std::string& key) {
  const std::string object_key = _get_object_key(key);
  try {
    return client->object_exists(object_key);
  } catch (...) {
    object_storage_logger().warning("Failed to check object existence: %s",
                                    rt::error_text(rt::current_ordinary_error()));
    // False therefore means missing or unknown, and callers must not take it as proof that the
    // object is gone.
    return false;
  }
}

void ObjectStorageProvider::delete_(const std::string& key) {
  const std::string object_key = _get_object_key(key);
  try {
    client->delete_(object_key);
    object_storage_logger().debug("Deleted object: %s", object_key);
  } catch (...) {
    // The caller sees a normal return although the object may still be there; this log entry is
    // the only trace of the failure.
    object_storage_logger().warning("Failed to delete object %s: %s", object_key,
                                    rt::error_text(rt::current_ordinary_error()));
  }
}

std::vector<std::string> ObjectStorageProvider::list_keys(const std::string&) {
  throw rt::NotImplementedError("list_keys not yet implemented for object storage");
}

void ObjectStorageProvider::clear() {
  object_storage_logger().warning("clear() not implemented for object storage - too dangerous");
  throw rt::NotImplementedError("Batch clear not implemented for safety reasons");
}

std::optional<std::string> ObjectStorageProvider::get_presigned_url(const std::string& key,
                                                                    std::int64_t expires_hours) {
  const std::string object_key = _get_object_key(key);
  try {
    // The hours are handed to the client as given, and a nullopt answer is passed on to the
    // caller.
    return client->generate_presigned_url(object_key, expires_hours);
  } catch (...) {
    const std::exception_ptr error = rt::current_ordinary_error();
    throw StorageError("Failed to generate presigned URL: " + rt::error_text(error), error);
  }
}

}  // namespace ornil_agents::storage::providers
