// Random (version 4) UUIDs, as the host's uuid4() makes them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ornil::rt {

struct Uuid {
  std::array<uint8_t, 16> bytes{};

  // 122 random bits from the CSPRNG, with the version (4) and RFC 4122 variant bits set.
  static Uuid random4();

  // "1b4e28ba-2fa1-41d2-883f-0016d3cca427": lowercase, hyphenated (str(uuid)).
  std::string str() const;
  // The same 32 digits without hyphens (uuid.hex).
  std::string hex() const;

  bool operator==(const Uuid&) const = default;
};

}  // namespace ornil::rt
