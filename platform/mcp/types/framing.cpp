/*
 * Turns received text into JSON-RPC messages and a list of what had to be skipped, reporting bad
 * input as problems. LineDecoder cuts chunks into lines and passes each to parse_messages, which
 * parses the JSON and gives each entry to take_message; the results gather in one
 * ReceivedMessages. Where there is no parsed JSON, because the text is malformed or its line too
 * long, MessageIdScanner looks for the id, so that the request waiting for that answer can be told
 * it is lost.
 */
#include "platform/mcp/types/framing.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "runtime/value/json.hpp"

namespace ornil::mcp {

namespace {

// The id of a message that is otherwise invalid, when it can be read all the same.
ReadableId readable_id(const rt::Value& wire) {
  ReadableId out;
  if (!wire.is_map()) return out;
  const rt::Map& fields = wire.as_map();
  const rt::Value* id = fields.find("id");
  if (id && id->is_int()) out.id = id->as_int();
  if (id && id->is_text()) out.id = id->as_text();
  // A message with no method counts as a response: {"id":7} gives id 7 and response true, while a
  // null or fractional id leaves the id empty.
  out.response = !fields.contains("method");
  return out;
}

void take_message(const rt::Value& wire, size_t bytes, ReceivedMessages& out) {
  try {
    // from_value throws before either vector grows, so messages and message_bytes keep the same
    // length and share their indexes.
    out.messages.push_back(from_value<JsonRpcMessage>(wire));
    out.message_bytes.push_back(bytes);
  } catch (const rt::ValueError& e) {
    out.add_problem(INVALID_REQUEST, e.message(), readable_id(wire));
  }
}

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void ReceivedMessages::add_problem(int64_t code, std::string problem, const ReadableId& seen) {
  // The text is copied here because the next line moves it away. A parse error's id is still
  // recorded here, although problem_ids below leaves it empty.
  if (seen.id && seen.response) lost_responses.push_back(LostResponse{*seen.id, problem});
  problems.push_back(std::move(problem));
  problem_codes.push_back(code);
  problem_ids.push_back(code == PARSE_ERROR ? std::nullopt : seen.id);
}

std::string ReceivedMessages::problem_summary() const {
  if (problems.empty()) return std::string();
  if (problems.size() == 1) return problems.front();
  return problems.front() + " (and " + std::to_string(problems.size() - 1) + " more)";
}

void ReceivedMessages::append(ReceivedMessages&& other) {
  for (auto& message : other.messages) messages.push_back(std::move(message));
  message_bytes.insert(message_bytes.end(), other.message_bytes.begin(), other.message_bytes.end());
  for (auto& problem : other.problems) problems.push_back(std::move(problem));
  problem_codes.insert(problem_codes.end(), other.problem_codes.begin(), other.problem_codes.end());
  for (auto& id : other.problem_ids) problem_ids.push_back(std::move(id));
  for (auto& lost : other.lost_responses) lost_responses.push_back(std::move(lost));
}

void MessageIdScanner::feed(std::string_view text) {
  for (const char c : text) {
    if (stopped_) return;
    step(c);
  }
}

ReadableId MessageIdScanner::finish() {
  if (token_ == Token::id_number) end_number();  // the text ended inside the id
  ReadableId out;
  if (ids_ == 1 && id_) {
    out.id = std::move(id_);
    // A cut text such as {"id":7,"par could still have had a method further on, so without a
    // result or error key it is not called a response; a closed object has shown all its keys.
    out.response = !has_method_ && (closed_ || has_outcome_);
  }
  *this = MessageIdScanner();
  return out;
}

// The order of the checks matters: string contents come first, so that brackets and commas inside
// a string are not taken for structure, then an open number, then whitespace, then structure by
// depth and slot.
void MessageIdScanner::step(char c) {
  if (in_string_) {
    if (escaped_) {
      escaped_ = false;
    } else if (c == '\\') {
      escaped_ = true;
      token_spoiled_ = true;  // read as written, an escaped key or id could be taken for another
    } else if (c == '"') {
      in_string_ = false;
      if (depth_ == 1) end_string();
    } else if (depth_ == 1 && token_ != Token::none) {
      if (token_text_.size() < MAX_TOKEN_BYTES)
        token_text_.push_back(c);
      else
        token_spoiled_ = true;
    }
    return;
  }
  if (token_ == Token::id_number) {
    const bool part_of_number =
        (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
    if (part_of_number) {
      if (token_text_.size() < MAX_TOKEN_BYTES) token_text_.push_back(c);
      return;
    }
    // A number has no closing mark of its own, so the character that ends it, such as a comma or
    // brace, must also be handled below as structure.
    end_number();
  }
  if (is_json_space(c)) return;
  if (depth_ == 0) {
    if (!started_ && c == '{') {
      started_ = true;
      depth_ = 1;
    } else {
      stopped_ = true;  // not an object
    }
    return;
  }
  // Inside a nested value just strings and brackets matter: an id or method key in there belongs
  // to the value, not to the message. Back at depth 1 the value is over.
  if (depth_ > 1) {
    if (c == '"') {
      in_string_ = true;
    } else if (c == '{' || c == '[') {
      ++depth_;
    } else if (c == '}' || c == ']') {
      if (--depth_ == 1) slot_ = Slot::next;
    }
    return;
  }
  switch (slot_) {
    case Slot::key:
      if (c == '"') {
        in_string_ = true;
        token_ = Token::key;
        token_text_.clear();
        token_spoiled_ = false;
      } else if (c == '}') {
        close_object();
      } else {
        stopped_ = true;
      }
      return;
    case Slot::colon:
      if (c == ':')
        slot_ = Slot::value;
      else
        stopped_ = true;
      return;
    case Slot::value: {
      const bool is_id = key_ == "id";
      // Counted for any kind of value, null included, so finish() gives no id for an object with
      // two id keys, even when one was unreadable.
      if (is_id) ++ids_;
      slot_ = Slot::next;
      token_text_.clear();
      token_spoiled_ = false;
      if (c == '"') {
        in_string_ = true;
        token_ = is_id ? Token::id_text : Token::none;
      } else if (c == '{' || c == '[') {
        depth_ = 2;
      } else if (is_id && (c == '-' || (c >= '0' && c <= '9'))) {
        token_ = Token::id_number;
        token_text_.push_back(c);
      }
      // Any other value (true, 1.5, null) passes in the next slot up to its comma.
      return;
    }
    case Slot::next:
      if (c == ',')
        slot_ = Slot::key;
      else if (c == '}')
        close_object();
      return;
  }
}

void MessageIdScanner::end_string() {
  if (token_ == Token::key) {
    // A spoiled key becomes empty and so matches none of the names compared here or in step().
    key_ = token_spoiled_ ? std::string() : token_text_;
    if (key_ == "method") has_method_ = true;
    if (key_ == "result" || key_ == "error") has_outcome_ = true;
    slot_ = Slot::colon;
  } else if (token_ == Token::id_text && !token_spoiled_) {
    id_ = token_text_;
  }
  token_ = Token::none;
}

void MessageIdScanner::end_number() {
  int64_t value = 0;
  const char* first = token_text_.data();
  const char* last = first + token_text_.size();
  // An id past int64 gives a range error and is left unread.
  const auto [end, error] = std::from_chars(first, last, value);
  if (error == std::errc() && end == last) id_ = value;  // 1.0 or 1e3 is no integer id
  token_ = Token::none;
}

void MessageIdScanner::close_object() {
  closed_ = true;
  stopped_ = true;
  depth_ = 0;
}

ReceivedMessages parse_messages(std::string_view json_text) {
  ReceivedMessages out;
  rt::Value wire;
  try {
    wire = rt::parse_json(json_text, rt::JsonParseOptions::wire());
  } catch (const rt::JsonTooLargeError& e) {
    out.add_problem(INVALID_REQUEST, e.message());
    out.too_large = true;
    return out;
  } catch (const rt::ValueError& e) {
    // JsonDecodeError says where the text stopped being JSON; an integer beyond int64 or nesting
    // past the depth limit comes as a plain ValueError.
    // The answer to a request may be in there all the same: its id tells which request lost it.
    MessageIdScanner scanner;
    scanner.feed(json_text);
    out.add_problem(PARSE_ERROR, "Not JSON: " + e.message(), scanner.finish());
    return out;
  }
  if (!wire.is_list()) {
    take_message(wire, json_text.size(), out);
    return out;
  }
  const rt::List& batch = wire.as_list();
  // Control runs on from here: with no entries the share is set to 0, which avoids a division by
  // zero, and the loop does nothing.
  if (batch.empty()) out.add_problem(INVALID_REQUEST, "Invalid JSON-RPC message: an empty batch");
  if (batch.size() > MAX_BATCH_ENTRIES) {
    out.add_problem(INVALID_REQUEST, "Batch of " + std::to_string(batch.size()) +
                                         " entries exceeds the limit of " +
                                         std::to_string(MAX_BATCH_ENTRIES) + " entries");
    return out;
  }
  // A 1000-byte text of 3 entries counts 333 bytes for each message.
  const size_t share = batch.empty() ? 0 : std::max<size_t>(1, json_text.size() / batch.size());
  for (const rt::Value& entry : batch) take_message(entry, share, out);
  return out;
}

std::string serialize_line(const JsonRpcMessage& message) { return serialize_message(message) + "\n"; }

LineDecoder::LineDecoder(size_t max_line_bytes) : max_line_bytes_(max_line_bytes) {}

ReceivedMessages LineDecoder::feed(std::string_view chunk) {
  ReceivedMessages out;
  while (!chunk.empty()) {
    const void* found = std::memchr(chunk.data(), '\n', chunk.size());
    const size_t segment = found ? static_cast<const char*>(found) - chunk.data() : chunk.size();
    const std::string_view piece = chunk.substr(0, segment);
    if (skipping_) {
      skipped_bytes_ += segment;
      skipped_id_.feed(piece);
    } else if (line_.size() + segment > max_line_bytes_) {
      // The size is tested before appending, so line_ does not grow past the limit. With a limit
      // of 10, 8 bytes held and 5 arriving, skipping starts at 13 bytes; a line of exactly 10 is
      // kept. A trailing "\r" counts too.
      skipping_ = true;
      skipped_bytes_ = line_.size() + segment;
      skipped_id_.feed(line_);
      skipped_id_.feed(piece);
      std::string().swap(line_);  // give the memory back, not just the length
    } else {
      line_.append(piece);
    }
    if (!found) break;
    end_line(out);
    chunk.remove_prefix(segment + 1);
  }
  return out;
}

ReceivedMessages LineDecoder::finish() {
  ReceivedMessages out;
  // While skipping, line_ is empty, so the flag has to be tested as well.
  if (skipping_ || !line_.empty()) end_line(out);
  return out;
}

void LineDecoder::end_line(ReceivedMessages& out) {
  if (skipping_) {
    out.add_problem(INVALID_REQUEST,
                    "Line of " + std::to_string(skipped_bytes_) + " bytes exceeds the limit of " +
                        std::to_string(max_line_bytes_) + " bytes",
                    skipped_id_.finish());
    skipping_ = false;
    skipped_bytes_ = 0;
    return;
  }
  // This is a view into line_, so line_ may be cleared only after parsing.
  std::string_view text = line_;
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (!is_blank(text)) out.append(parse_messages(text));
  line_.clear();
}

}  // namespace ornil::mcp
