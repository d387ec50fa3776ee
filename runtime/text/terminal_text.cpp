#include "runtime/text/terminal_text.hpp"

#include "runtime/text/utf8.hpp"

namespace ornil::rt {

namespace {

constexpr char HEX[] = "0123456789abcdef";

void append_escaped_byte(std::string& out, unsigned value) {
  out += "\\x";
  out += HEX[(value >> 4) & 0xF];
  out += HEX[value & 0xF];
}

// "\u2028", as repr() shows a code point past U+00FF that it escapes.
void append_escaped_code_point(std::string& out, char32_t value) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(value >> shift) & 0xF];
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The line and paragraph separators: a terminal shows them as nothing or a blank, but an editor,
// a log viewer or Python's str.splitlines() starts a new line at each, as at NEL, VT, FF and the
// C0 separators, which are controls.
bool is_unicode_separator(char32_t c) { return c == 0x2028 || c == 0x2029; }

enum class Breaks { escaped, kept, quoted };

// The one loop of every form: `breaks` says what becomes of line feeds and of the carriage returns
// of CR LF pairs.
std::string shown(std::string_view text, Breaks breaks) {
  const bool lines = breaks != Breaks::escaped;
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const utf8::Decoded c = utf8::decode(text, pos);
    const bool crlf = c.code_point == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n';
    const bool kept_break = lines && (c.code_point == '\n' || crlf);
    if (!c.valid)
      append_escaped_byte(out, static_cast<unsigned char>(text[pos]));
    else if (c.code_point == '\r' && !kept_break)
      out += "\\r";
    else if (c.code_point == '\n' && !kept_break)
      out += "\\n";
    else if (is_control(c.code_point) && c.code_point != '\t' && !kept_break)
      append_escaped_byte(out, c.code_point);
    else if (is_unicode_separator(c.code_point))
      append_escaped_code_point(out, c.code_point);
    else
      out.append(text.substr(pos, c.size));
    if (breaks == Breaks::quoted && c.valid && c.code_point == '\n') out += TERMINAL_QUOTE;
    pos += c.size;
  }
  return out;
}

}  // namespace

std::string terminal_text(std::string_view text) { return shown(text, Breaks::kept); }

std::string terminal_line(std::string_view text) { return shown(text, Breaks::escaped); }

std::string terminal_block(std::string_view text) { return shown(text, Breaks::quoted); }

}  // namespace ornil::rt
