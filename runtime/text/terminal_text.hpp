// Text a peer sent, made safe to print on a terminal: a server's answer, error or file name must
// not move the cursor, set the window title or change colours.
#pragma once

#include <string>
#include <string_view>

namespace ornil::rt {

// `text` as it may be printed: valid UTF-8 and line feeds and tabs kept; every other control
// character (C0, DEL, C1 U+0080 to U+009F), a carriage return that is not followed by a line feed
// and the line and paragraph separators U+2028 and U+2029 shown escaped as repr() shows them
// ("\x1b", "\r", "\x9b", "\u2028"), each byte that is not UTF-8 as "\xff". So a line feed (or CR
// LF) is the one line break left: the others a reader's tools split lines at (VT, FF, the C0
// separators, NEL, U+2028, U+2029) are all shown escaped.
std::string terminal_text(std::string_view text);

// `text` as one line of a terminal, for a field that is one line by nature (a name, an id, a
// state): as terminal_text, and every line feed and carriage return shown escaped too ("\n",
// "\r"), so that a peer cannot end the line it is printed on and start one of its own choosing.
std::string terminal_line(std::string_view text);

// What terminal_block sets each line after the first of a text apart with.
inline constexpr std::string_view TERMINAL_QUOTE = "  | ";

// `text` as a quoted block of a terminal, for a peer's text that may hold several lines, printed
// among lines of the program's own: as terminal_text, and every line break followed by
// TERMINAL_QUOTE, so that no line of the peer's can pass for one of the program's. The first line
// is not quoted (it goes after the program's own label, or where the program shows the peer's
// text); a text printed in pieces (streamed tokens) is quoted alike piece by piece.
std::string terminal_block(std::string_view text);

}  // namespace ornil::rt
