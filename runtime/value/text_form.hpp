// The host language's text forms of scalars: how quoted text, bytes and floats print.
#pragma once

#include <string>
#include <string_view>

namespace ornil::rt {

// Quoted text as repr() gives it: single quotes unless the text holds a single quote and no double
// quote; backslash, control and non-printable characters escaped. Invalid UTF-8 bytes print as \xNN.
std::string repr_text(std::string_view utf8);

// b'...' form of raw bytes.
std::string repr_bytes(std::string_view bytes);

// The shortest text that reads back as the same double, in the host's layout: "1.0", "0.1",
// "1e-05", "1e+16", "1.5e+300", "inf", "-inf", "nan".
std::string float_repr(double d);

}  // namespace ornil::rt
