// Base64 (RFC 4648) with a strict decoder: the host's b64decode(validate=True).
#pragma once

#include <string>
#include <string_view>

#include "runtime/value/value.hpp"

namespace ornil::rt::base64 {

// Standard alphabet with '=' padding.
std::string encode(std::string_view bytes);
// Decodes the standard alphabet. Only alphabet characters and '=' are allowed (no whitespace or
// line breaks); raises ValueError with the host's message for anything else: "Only base64 data is
// allowed", "Incorrect padding", "Leading padding not allowed", "Excess data after padding",
// "Discontinuous padding not allowed", or the one about a data length of 4n+1. As in the host,
// unused low bits of the last character are ignored, and '=' after a complete group is accepted.
Bytes decode(std::string_view text);

// The URL-safe alphabet ('-' and '_' for '+' and '/'), padded, decoded by the same strict rules.
std::string urlsafe_encode(std::string_view bytes);
Bytes urlsafe_decode(std::string_view text);

}  // namespace ornil::rt::base64
