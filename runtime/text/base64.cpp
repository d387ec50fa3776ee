/*
 * Converts bytes to Base64 text and back, with one encoder and one decoder shared by both
 * alphabets. The public functions at the end choose the alphabet: encoding indexes its string
 * directly, decoding uses a reverse table built from the same string at compile time, so the two
 * directions agree. The decoder returns the whole result or throws, never part of it.
 */
#include "runtime/text/base64.hpp"

#include <array>
#include <cstdint>

#include "runtime/value/errors.hpp"

namespace ornil::rt::base64 {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlsafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr uint8_t kNotInAlphabet = 0xFF;

using Table = std::array<uint8_t, 256>;

// Inverts an alphabet: 'B' maps to 1, and bytes outside it keep a marker that no index from 0 to
// 63 can equal.
constexpr Table make_table(std::string_view alphabet) {
  Table t{};
  for (auto& v : t) v = kNotInAlphabet;
  for (size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
  return t;
}

constexpr Table kStandardTable = make_table(kStandard);
constexpr Table kUrlsafeTable = make_table(kUrlsafe);

std::string encode_with(std::string_view in, std::string_view alphabet) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  auto at = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(in[i])); };
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += alphabet[n >> 18];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  // One leftover byte gives two characters and two '=': "M" (77) has indexes 19 and 16, so it
  // becomes "TQ==".
  if (size_t rest = in.size() - i; rest > 0) {
    uint32_t n = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += alphabet[n >> 18];
    out += alphabet[(n >> 12) & 63];
    out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Follows the host's strict decoder step by step, so that each fault gets the host's message.
Bytes decode_with(std::string_view in, const Table& table) {
  std::string out;
  out.reserve(in.size() / 4 * 3);
  int quad_pos = 0;
  int pads = 0;
  bool padding_started = false;
  uint32_t left = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    char ch = in[i];
    if (ch == '=') {
      padding_started = true;
      if (i == 0) throw ValueError("Leading padding not allowed");
      // Only a group that already has two or three characters can be completed by '='. Elsewhere
      // the '=' is passed over, though data after it is still refused.
      if (quad_pos >= 2 && quad_pos + ++pads >= 4) {
        if (i + 1 < in.size()) throw ValueError("Excess data after padding");
        return Bytes(std::move(out));
      }
      continue;
    }
    uint8_t v = table[static_cast<unsigned char>(ch)];
    if (v == kNotInAlphabet) throw ValueError("Only base64 data is allowed");
    if (padding_started) throw ValueError("Discontinuous padding not allowed");
    pads = 0;
    // `left` holds the bits not yet written. For "TWE=" (19, 22, 4) it reaches 1238, giving 1238
    // >> 4 = 77 and keeping 6, then 388, giving 388 >> 2 = 97: "Ma".
    left = left << 6 | v;
    if (++quad_pos == 1) continue;
    // Each character after the first of a group completes one more byte.
    int spare_bits = 2 * (4 - quad_pos);
    out += static_cast<char>((left >> spare_bits) & 0xFF);
    left &= (1u << spare_bits) - 1;
    if (quad_pos == 4) quad_pos = 0;
  }
  if (quad_pos == 1) {
    throw ValueError("Invalid base64-encoded string: number of data characters (" +
                     std::to_string(out.size() / 3 * 4 + 1) + ") cannot be 1 more than a multiple of 4");
  }
  if (quad_pos != 0) throw ValueError("Incorrect padding");
  return Bytes(std::move(out));
}

}  // namespace

std::string encode(std::string_view bytes) { return encode_with(bytes, kStandard); }
Bytes decode(std::string_view text) { return decode_with(text, kStandardTable); }
std::string urlsafe_encode(std::string_view bytes) { return encode_with(bytes, kUrlsafe); }
Bytes urlsafe_decode(std::string_view text) { return decode_with(text, kUrlsafeTable); }

}  // namespace ornil::rt::base64
