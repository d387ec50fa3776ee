// The native body form of stored values: a tagged binary of the Value kinds that carry data only.
//
//   "ORNT" 0x01, then one value:
//     0x00 none   0x01 false   0x02 true
//     0x03 int    8 bytes, two's complement, little-endian
//     0x04 float  8 bytes, IEEE 754 binary64, little-endian (NaN and the infinities included)
//     0x05 text   0x06 bytes           u64 length, then the bytes
//     0x07 list   u64 count, then the items
//     0x08 map    u64 count, then per entry the key (u64 length, bytes) and the value, in order
//     0x09 enum member: the enumeration's name, the member's name and its value, each as a text
//   u64 is 8 bytes little-endian.
//
// Reading never builds objects: an enumeration member is read back only for an enumeration this
// process has written, as the same member; an object handle cannot be written at all.
#pragma once

#include <string>
#include <string_view>

#include "runtime/value/value.hpp"

namespace ornil_agents::storage::providers {

// The bytes of `value`; ValueError naming the type of an object handle found in it, or for nesting
// past the depth the reader accepts.
std::string encode_tagged(const ornil::rt::Value& value);

// The value `body` holds; ValueError for a wrong magic or version, an unknown tag, a length or
// count past the end, nesting deeper than 200, an unknown enumeration, or bytes after the value.
ornil::rt::Value decode_tagged(std::string_view body);

}  // namespace ornil_agents::storage::providers
