#include "platform/mcp/types/framing.hpp"

#include <cstring>

#include "runtime/value/json.hpp"

namespace ornil::mcp {

namespace {

// The id of a message that is otherwise invalid, when it can be read all the same.
std::optional<RequestId> readable_id(const rt::Value& wire) {
  if (!wire.is_map()) return std::nullopt;
  const rt::Value* id = wire.as_map().find("id");
  if (id && id->is_int()) return id->as_int();
  if (id && id->is_text()) return id->as_text();
  return std::nullopt;
}

void take_message(const rt::Value& wire, ReceivedMessages& out) {
  try {
    out.messages.push_back(from_value<JsonRpcMessage>(wire));
  } catch (const rt::ValueError& e) {
    out.add_problem(INVALID_REQUEST, e.message(), readable_id(wire));
  }
}

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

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
    out.add_problem(PARSE_ERROR, "Not JSON: " + e.message());
    return out;
  }
  if (!wire.is_list()) {
    take_message(wire, out);
    return out;
  }
  const rt::List& batch = wire.as_list();
  if (batch.empty()) out.add_problem(INVALID_REQUEST, "Invalid JSON-RPC message: an empty batch");
  for (const rt::Value& entry : batch) take_message(entry, out);
  return out;
}

std::string serialize_line(const JsonRpcMessage& message) { return serialize_message(message) + "\n"; }

LineDecoder::LineDecoder(size_t max_line_bytes) : max_line_bytes_(max_line_bytes) {}

ReceivedMessages LineDecoder::feed(std::string_view chunk) {
  ReceivedMessages out;
  while (!chunk.empty()) {
    const void* found = std::memchr(chunk.data(), '\n', chunk.size());
    const size_t segment = found ? static_cast<const char*>(found) - chunk.data() : chunk.size();
    if (skipping_) {
      skipped_bytes_ += segment;
    } else if (line_.size() + segment > max_line_bytes_) {
      skipping_ = true;
      skipped_bytes_ = line_.size() + segment;
      std::string().swap(line_);  // give the memory back, not just the length
    } else {
      line_.append(chunk.data(), segment);
    }
    if (!found) break;
    end_line(out);
    chunk.remove_prefix(segment + 1);
  }
  return out;
}

ReceivedMessages LineDecoder::finish() {
  ReceivedMessages out;
  if (skipping_ || !line_.empty()) end_line(out);
  return out;
}

void LineDecoder::end_line(ReceivedMessages& out) {
  if (skipping_) {
    out.add_problem(INVALID_REQUEST, "Line of " + std::to_string(skipped_bytes_) +
                                         " bytes exceeds the limit of " + std::to_string(max_line_bytes_) +
                                         " bytes");
    skipping_ = false;
    skipped_bytes_ = 0;
    return;
  }
  std::string_view text = line_;
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (!is_blank(text)) {
    ReceivedMessages line = parse_messages(text);
    for (auto& message : line.messages) out.messages.push_back(std::move(message));
    for (size_t i = 0; i < line.problems.size(); ++i)
      out.add_problem(line.problem_codes[i], std::move(line.problems[i]), std::move(line.problem_ids[i]));
  }
  line_.clear();
}

}  // namespace ornil::mcp
