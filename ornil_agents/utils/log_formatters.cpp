/*
 * Turns log records into output lines, either as one JSON object or as coloured text, and filters
 * out certain records of the "google.adk" loggers. The JSON path repairs and caps the message,
 * adds error details and the record's extra values, serialises the map, and only then colours the
 * message inside the finished text if asked to. Both formatters take their colour from the same
 * level lookup.
 */
#include "ornil_agents/utils/log_formatters.hpp"

#include <algorithm>
#include <cmath>

#include <date/date.h>

#include "runtime/text/utf8.hpp"
#include "runtime/time/datetime.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"
#include "runtime/value/traceback.hpp"

namespace ornil_agents::utils {

namespace rt = ornil::rt;
namespace logging = ornil::rt::logging;

// The level must equal a table entry; one that lies between two entries gets white, not the colour
// of its neighbour.
std::string_view log_color(int levelno) noexcept {
  for (const auto& [level, code] : LOG_COLORS)
    if (level == levelno) return code;
  return Fore::WHITE;
}

// Extras under these names are left out of the JSON line, so a caller's extra called "module" does
// not show up there.
bool is_standard_attribute(std::string_view name) noexcept {
  static constexpr std::string_view names[] = {
      "name",       "msg",         "args",     "levelname",  "levelno",  "pathname",        "filename",
      "module",     "lineno",      "funcName", "created",    "msecs",    "relativeCreated", "thread",
      "threadName", "processName", "process",  "getMessage", "exc_info", "exc_text",        "stack_info"};
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

namespace {

// Rounds to the nearest microsecond, because a binary fraction of a second may fall just below the
// intended value and truncation would then lose one. 1.5 becomes 1500000 microseconds.
std::string utc_timestamp(double created) {
  auto micros = static_cast<int64_t>(std::llround(created * 1e6));
  date::sys_time<rt::Microseconds> instant{rt::Microseconds(micros)};
  return rt::isoformat(rt::utc_datetime(instant));
}

// The limit counts characters, not bytes, and the marker is added on top of it, so a cut message
// ends up longer than MAX_MESSAGE_LENGTH.
std::string capped(std::string message) {
  if (rt::utf8::length(message) <= MAX_MESSAGE_LENGTH) return message;
  std::string out(rt::utf8::truncate(message, MAX_MESSAGE_LENGTH));
  out += TRUNCATED_MESSAGE;
  return out;
}

// Wraps the string value of every member named "message" in the colour codes. Matches what the
// pattern "message":\s*"((?:[^"\\]|\\.)*)" finds in the serialised line, scanning left to right;
// the codes go in raw, for the terminal that shows them (a JSON escape of them would be printed as
// text), while the texts in the line keep their own control characters escaped.
std::string color_message_members(std::string_view line, std::string_view color) {
  static constexpr std::string_view key = "\"message\":";
  const std::string_view open = color;
  const std::string_view close = Style::RESET_ALL;
  std::string out;
  out.reserve(line.size() + 32);
  size_t i = 0;
  while (i < line.size()) {
    size_t hit = line.find(key, i);
    if (hit == std::string_view::npos) break;
    size_t j = hit + key.size();
    while (j < line.size() && (line[j] == ' ' || line[j] == '\t' || line[j] == '\n' || line[j] == '\r' ||
                               line[j] == '\f' || line[j] == '\v'))
      ++j;
    size_t end = std::string_view::npos;
    if (j < line.size() && line[j] == '"') {
      for (size_t k = j + 1; k < line.size(); ++k) {
        // A backslash takes the next character with it, so the quote in a \" b does not end the
        // value.
        if (line[k] == '\\') {
          if (++k < line.size() && line[k] == '\n') break;
        } else if (line[k] == '"') {
          end = k;
          break;
        }
      }
    }
    // No string value follows, as in "message": 5. Copying up to and including the key's opening
    // quote moves the scan forward, so the loop ends.
    if (end == std::string_view::npos) {
      out.append(line.substr(i, hit + 1 - i));
      i = hit + 1;
      continue;
    }
    // The member is written anew with one blank after the colon, whatever spacing it had. The scan
    // resumes behind the closing quote, so the value itself is not searched.
    out.append(line.substr(i, hit - i));
    out += "\"message\": \"";
    out += open;
    out.append(line.substr(j + 1, end - j - 1));
    out += close;
    out += '"';
    i = end + 1;
  }
  out.append(line.substr(std::min(i, line.size())));
  return out;
}

}  // namespace

// A mapping passed as the "error" extra wins over the record's exception; an "error" of another
// kind is passed over here.
std::optional<rt::Value> StandardizedFormatter::extract_error_info(const logging::LogRecord& record) {
  if (const rt::Value* error = record.extra.find("error"); error && error->is_map()) return *error;
  if (record.exc_info) {
    // An error's text may quote a peer's bytes as they came.
    return rt::Value(
        rt::Map{{"message", rt::utf8::replace_invalid(rt::error_text(record.exc_info))},
                {"code", "EXCEPTION"},
                {"stacktrace", rt::utf8::replace_invalid(rt::format_exception(record.exc_info))}});
  }
  return std::nullopt;
}

std::string StandardizedFormatter::format(logging::LogRecord& record) const {
  rt::Map line{{"level", record.levelname},
               {"timestamp", utc_timestamp(record.created)},
               {"message", capped(rt::utf8::replace_invalid(record.get_message()))}};
  // Below ERROR no stack trace is formatted, though an "error" extra still enters through the loop
  // over the extras.
  if (record.levelno >= logging::ERROR) {
    if (auto error = extract_error_info(record); error && error->truthy()) line.set("error", *error);
  }
  for (const auto& [name, value] : record.extra)
    if (!is_standard_attribute(name)) line.set(name, value);
  rt::JsonDumpOptions options;
  options.ensure_ascii = false;
  options.default_fn = rt::json_default_str;
  std::string text = rt::dump_json(rt::Value(std::move(line)), options);
  // Coloured lines hold raw control codes inside a JSON string, which strict parsers reject, so
  // output meant for parsing needs color_messages_ off.
  if (!color_messages_) return text;
  return color_message_members(text, log_color(record.levelno));
}

// The codes go into a copy, so the caller's record keeps its plain msg for whatever handles it
// next.
std::string ColoredFormatter::format(logging::LogRecord& record) const {
  logging::LogRecord colored = record;
  colored.msg =
      rt::Value(std::string(log_color(record.levelno)) + record.msg.str() + std::string(Style::RESET_ALL));
  return Formatter::format(colored);
}

// Returning true keeps the record. The logger name is compared as a bare prefix, so
// "google.adk.runners" and "google.adkx" are both examined.
bool GoogleAdkLogFilter::filter(logging::LogRecord& record) {
  if (record.name.rfind("google.adk", 0) != 0) return true;
  std::string message;
  try {
    message = record.get_message();
  } catch (...) {
    (void)rt::current_ordinary_error();
    // When the message cannot be built, the unformatted msg is tested instead, so the filter still
    // reaches a decision.
    message = record.msg.str();
  }
  return message.rfind(SUPPRESSED_PREFIX, 0) != 0;
}

}  // namespace ornil_agents::utils
