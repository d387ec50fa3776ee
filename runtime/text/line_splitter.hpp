// Text split into lines as it arrives: chunks in, lines out. Every reader of line-based input (a
// streamed HTTP body, a pipe, standard input) sits on this instead of splitting text itself.
//
// A line ends at LF, CRLF or a lone CR; a CRLF split between two chunks is one line end. The line end
// is not part of the line, and blank lines are lines too. At the end of the input a last line
// without its line end is still a line. A line longer than the cap raises ValueError as soon as it
// passes the cap, line end or not, so a peer that never ends a line cannot make the reader hold its
// whole input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ornil::rt {

inline constexpr std::size_t DEFAULT_MAX_LINE_SIZE = 8 * 1024 * 1024;

class LineSplitter {
 public:
  // `source` names the input in the error for a line over the cap ("the response from <url>").
  explicit LineSplitter(std::size_t max_line_size = DEFAULT_MAX_LINE_SIZE, std::string source = "the input");

  void feed(std::string_view chunk);
  // Ends the input: what follows the last line end becomes the last line.
  void finish() noexcept { finished_ = true; }

  // The next complete line, or none until more is fed (after finish(): none at the end). Raises
  // ValueError for a line over the cap.
  std::optional<std::string> next();

  std::size_t max_line_size() const noexcept { return max_line_size_; }

 private:
  [[noreturn]] void too_long() const;

  std::size_t max_line_size_;
  std::string source_;
  std::string buffer_;
  std::size_t start_ = 0;    // where the unread text begins
  std::size_t scanned_ = 0;  // how far past start_ no line end was found
  bool skip_lf_ = false;     // the last line ended with a CR: an LF that comes next belongs to it
  bool finished_ = false;
};

}  // namespace ornil::rt
