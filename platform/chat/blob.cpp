/*
 * Builds a blob by moving its parts into place, and reads its data as one byte string whichever of
 * the two forms it holds.
 */
#include "platform/chat/blob.hpp"

namespace ornil::lc {

Blob Blob::from_data(Data data, std::optional<std::string> mime_type, std::optional<std::string> path,
                     rt::Map metadata) {
  Blob blob;
  blob.data = std::move(data);
  blob.mime_type = std::move(mime_type);
  blob.path = std::move(path);
  blob.metadata = std::move(metadata);
  return blob;
}

const std::string& Blob::as_bytes() const noexcept {
  if (const auto* text = std::get_if<std::string>(&data)) return *text;
  return std::get<rt::Bytes>(data).data();
}

}  // namespace ornil::lc
