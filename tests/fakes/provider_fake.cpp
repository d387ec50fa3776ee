#include "tests/fakes/provider_fake.hpp"

#include "runtime/errors.hpp"
#include "runtime/json.hpp"

namespace ornil::fakes {

void ReplyQueue::push(ProviderReply reply) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(reply));
}

std::optional<ProviderReply> ReplyQueue::next() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  ProviderReply reply = std::move(queue_.front());
  queue_.pop_front();
  return reply;
}

std::size_t ReplyQueue::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

rt::Value ReplyQueue::record(const rt::HttpServerRequest& request) {
  rt::Value body;
  if (!request.body.empty()) {
    try {
      body = rt::parse_json(request.body);
    } catch (const rt::ValueError&) {
      body = rt::Value();
    }
  }
  std::lock_guard lock(mutex_);
  requests_.push_back({request.method, request.target, request.path, request.query, request.headers, body, request.body});
  return body;
}

std::vector<ProviderRequest> ReplyQueue::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ReplyQueue::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::string wire_json(const rt::Value& value) {
  rt::JsonDumpOptions options;
  options.separators = rt::JsonSeparators::compact();
  options.ensure_ascii = false;
  return rt::dump_json(value, options);
}

std::vector<std::string> content_pieces(const ScriptedReply& reply) {
  if (!reply.pieces.empty()) return reply.pieces;
  std::vector<std::string> pieces;
  std::string current;
  for (std::size_t i = 0; i < reply.content.size(); ++i) {
    current += reply.content[i];
    if (reply.content[i] == ' ' && i + 1 < reply.content.size() && reply.content[i + 1] != ' ') {
      pieces.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

std::vector<std::string> argument_pieces(const std::string& arguments) {
  constexpr std::size_t kPiece = 8;
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < arguments.size()) {
    std::size_t end = std::min(arguments.size(), start + kPiece);
    while (end < arguments.size() && (static_cast<unsigned char>(arguments[end]) & 0xC0) == 0x80) ++end;
    pieces.push_back(arguments.substr(start, end - start));
    start = end;
  }
  return pieces;
}

namespace {

std::int64_t count_words(std::string_view text) {
  std::int64_t words = 0;
  bool in_word = false;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

std::int64_t text_words(const rt::Value& value) {
  std::int64_t words = 0;
  if (value.is_map()) {
    for (const auto& [key, entry] : value.as_map())
      words += key == "text" && entry.is_text() ? count_words(entry.as_text()) : text_words(entry);
  } else if (value.is_list()) {
    for (const rt::Value& item : value.as_list()) words += text_words(item);
  }
  return words;
}

}  // namespace

ScriptedUsage usage_for(const ScriptedReply& reply, const rt::Value& request_body) {
  if (reply.usage) return *reply.usage;
  std::int64_t completion = count_words(reply.content);
  for (const auto& call : reply.tool_calls) completion += 1 + count_words(call.arguments);
  return {text_words(request_body), completion};
}

rt::Value arguments_value(const std::string& arguments) {
  try {
    rt::Value value = rt::parse_json(arguments);
    if (value.is_map()) return value;
  } catch (const rt::ValueError&) {
  }
  return rt::make_map();
}

void drop_connection() { throw rt::ConnectionError("scripted drop of the connection"); }

}  // namespace ornil::fakes
