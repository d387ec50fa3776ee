// The two forms of a log line and the filter every managed handler carries.
//
// StandardizedFormatter writes one JSON object per line: "level", "timestamp", "message", an
// "error" object for records at ERROR and above, then the record's extra fields. Bytes of the
// message or of the exception's text that are no UTF-8 (a peer's, quoted as they came) are written
// as U+FFFD rather than losing the line. ColoredFormatter
// writes a grey bracketed prefix (local time, logger, level) and the message in the level's colour.
//
// Colour in JSON lines: when message colouring is on, the colour codes stand raw in the line, so a
// terminal shows the message in its level's colour (written as JSON escapes, "\u001b[31m", they
// would be printed as that text). Such a line is for a person to read: the logger manager colours
// only when standard error is a terminal, and lines for a program to read (a pipe, a file) are
// plain, valid JSON. The texts inside a line keep their own control characters escaped either way.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/log/logging.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::utils {

// Select Graphic Rendition codes of ECMA-48.
namespace Style {
inline constexpr std::string_view RESET_ALL = "\x1b[0m";
}
namespace Fore {
inline constexpr std::string_view RED = "\x1b[31m";
inline constexpr std::string_view GREEN = "\x1b[32m";
inline constexpr std::string_view YELLOW = "\x1b[33m";
inline constexpr std::string_view MAGENTA = "\x1b[35m";
inline constexpr std::string_view WHITE = "\x1b[37m";
inline constexpr std::string_view LIGHTBLACK_EX = "\x1b[90m";
}  // namespace Fore

inline const std::string DEFAULT_LOG_FORMAT = std::string(Fore::LIGHTBLACK_EX) +
                                              "[%(asctime)s.%(msecs)03d %(name)s %(levelname)s]" +
                                              std::string(Style::RESET_ALL) + " %(message)s";
inline constexpr std::string_view DEFAULT_DATE_FORMAT = "%d/%m/%Y %H:%M:%S";

inline constexpr std::array<std::pair<int, std::string_view>, 5> LOG_COLORS = {{
    {ornil::rt::logging::DEBUG, Style::RESET_ALL},
    {ornil::rt::logging::INFO, Fore::GREEN},
    {ornil::rt::logging::WARNING, Fore::YELLOW},
    {ornil::rt::logging::ERROR, Fore::RED},
    {ornil::rt::logging::CRITICAL, Fore::MAGENTA},
}};

constexpr size_t max_log_colors_length() {
  size_t longest = 0;
  for (const auto& [level, code] : LOG_COLORS) longest = code.size() > longest ? code.size() : longest;
  return longest;
}

inline constexpr size_t MAX_LOG_COLORS_LENGTH = max_log_colors_length();
inline constexpr std::string_view TRUNCATED_MESSAGE = "... [TRUNCATED]";
// Characters (code points) of message text kept, so that a cut message in the longest colour with
// its reset code is exactly 500,000 characters.
inline constexpr size_t MAX_MESSAGE_LENGTH =
    500000 - MAX_LOG_COLORS_LENGTH - TRUNCATED_MESSAGE.size() - Style::RESET_ALL.size();

// LOG_COLORS at the level, Fore::WHITE for any other level number.
std::string_view log_color(int levelno) noexcept;

// The 21 record attribute names that are not copied into a JSON line.
bool is_standard_attribute(std::string_view name) noexcept;

class StandardizedFormatter : public ornil::rt::logging::Formatter {
 public:
  explicit StandardizedFormatter(bool color_messages = true) : color_messages_(color_messages) {}

  // The JSON line, without a line terminator. Leaves the record unchanged. Raises what merging
  // the message or writing a value raises (a value that contains itself, say).
  std::string format(ornil::rt::logging::LogRecord& record) const override;

  // The record's "error" extra field when it is a mapping; otherwise, from its exception, the map
  // "message", "code" ("EXCEPTION"), "stacktrace"; otherwise nothing.
  static std::optional<ornil::rt::Value> extract_error_info(const ornil::rt::logging::LogRecord& record);

  bool color_messages() const noexcept { return color_messages_; }

 private:
  bool color_messages_;
};

class ColoredFormatter : public ornil::rt::logging::Formatter {
 public:
  ColoredFormatter(std::string fmt, std::string datefmt) : Formatter(std::move(fmt), std::move(datefmt)) {}

  // The traditional line, without a line terminator: the message wrapped in the level's colour
  // and the reset code, then laid into the format. Formats a copy, so the record is unchanged and
  // formatting it again (by a second handler) colours it once.
  std::string format(ornil::rt::logging::LogRecord& record) const override;
};

// Drops the model-registry burst of Google's agent kit: records of loggers whose name begins with
// "google.adk" and whose message begins with SUPPRESSED_PREFIX.
class GoogleAdkLogFilter : public ornil::rt::logging::Filter {
 public:
  static constexpr std::string_view SUPPRESSED_PREFIX = "Updating LLM class for";
  bool filter(ornil::rt::logging::LogRecord& record) override;
};

}  // namespace ornil_agents::utils
