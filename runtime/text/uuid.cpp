#include "runtime/text/uuid.hpp"

#include <cstring>

#include "runtime/text/crypto.hpp"

namespace ornil::rt {

Uuid Uuid::random4() {
  Uuid id;
  Bytes random = crypto::random_bytes(id.bytes.size());
  std::memcpy(id.bytes.data(), random.data().data(), id.bytes.size());
  id.bytes[6] = static_cast<uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
  id.bytes[8] = static_cast<uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // variant 10xx
  return id;
}

std::string Uuid::hex() const {
  return crypto::hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string Uuid::str() const {
  std::string h = hex();
  return h.substr(0, 8) + '-' + h.substr(8, 4) + '-' + h.substr(12, 4) + '-' + h.substr(16, 4) + '-' +
         h.substr(20);
}

}  // namespace ornil::rt
