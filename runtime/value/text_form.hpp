// The host language's text forms of scalars: how quoted text, bytes and floats print, and how a
// float is read from text.
#pragma once

#include <optional>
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

// The host's round(x, n) of a float: x rounded to n decimal places (a negative n rounds to tens,
// hundreds, ...), halves to even on the exact binary value, taken from the correctly rounded
// decimal text and read back. So 2.25 gives 2.2, 0.375 gives 0.38, and 2.675 gives 2.67 (its binary
// value lies below 2.675). inf, nan and zeros come back as they are; OverflowError "rounded value
// too large to represent" when the result lies past the largest double.
double round_digits(double x, int n);

// A text as the host's float() reads it: blanks around it allowed, an optional sign, then decimal
// digits with at most one point and an optional exponent ("0.9", " -1.5e3 ", ".5"), or inf,
// infinity or nan in any case; a value past the largest double is inf. No hexadecimal, no
// underscores. None for any other text.
std::optional<double> float_from_text(std::string_view text);

}  // namespace ornil::rt
