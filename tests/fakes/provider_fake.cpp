/*
 * Answers test requests with prepared replies and keeps a copy of each recorded request. The main
 * path is ProviderFakeServer::answer: it takes one reply from the queue (or asks unqueued_reply),
 * then sends it as a raw body, an error, a whole JSON body or a stream of events, and send_whole
 * and send_events apply the reply's faults on the way out. The format-specific bodies and events
 * come from virtual methods, while the cutting into chunks and the word counts are free functions
 * here. For a format with scripts, scripted_reply condenses the conversation into a
 * ConversationTail and lets the script choose. JSON services use send_service_answer instead,
 * which picks between a fault and the service's own answer. The queue and the request log each
 * have a mutex of their own, so neither waits for the other.
 */
#include "tests/fakes/provider_fake.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil::fakes {

void ReplyQueue::push(QueuedReply reply) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(reply));
}

// The emptiness check and the removal happen under one lock, so two concurrent callers cannot take
// the same reply or pop an empty queue.
std::optional<QueuedReply> ReplyQueue::next() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  QueuedReply reply = std::move(queue_.front());
  queue_.pop_front();
  return reply;
}

std::size_t ReplyQueue::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// Parsing comes before the lock, which is held only for the append. An empty body and one that
// fails to parse both give a null value; raw_body still tells them apart.
rt::Value RequestLog::record(const rt::HttpServerRequest& request) {
  rt::Value body;
  if (!request.body.empty()) {
    try {
      body = rt::parse_json(request.body);
    } catch (const rt::ValueError&) {
      body = rt::Value();
    }
  }
  std::lock_guard lock(mutex_);
  // Filled by position, so the order must match the fields of RecordedRequest. The first four are
  // all strings: swapping two of them would still compile.
  requests_.push_back(
      {request.method, request.target, request.path, request.query, request.headers, body, request.body});
  return body;
}

// Returns a copy made under the lock; a reference would be invalidated when a later record() grows
// the vector.
std::vector<RecordedRequest> RequestLog::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RequestLog::clear() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

ServiceFault ServiceFault::error(int status, std::string message) {
  ServiceFault fault;
  fault.status = status;
  fault.message = std::move(message);
  return fault;
}

ServiceFault ServiceFault::json(const rt::Value& body, int status) {
  ServiceFault fault;
  fault.status = status;
  fault.body = wire_json(body);
  return fault;
}

ServiceFault ServiceFault::raw(std::string body) {
  ServiceFault fault;
  fault.body = std::move(body);
  return fault;
}

ServiceFault ServiceFault::slow(std::chrono::milliseconds delay) {
  ServiceFault fault;
  // Status 0 is the marker send_service_answer reads as "use own()"; left at the default 200, the
  // fault would go out as an empty 200 answer.
  fault.status = 0;
  fault.delay = delay;
  return fault;
}

// The string view and the reference to `own` are read after the pause, so what they refer to must
// live until the awaited call ends.
boost::asio::awaitable<void> send_service_answer(rt::ResponseWriter& writer,
                                                 std::optional<ServiceFault> fault,
                                                 std::string_view error_key,
                                                 const std::function<ServiceFault()>& own) {
  if (fault && fault->delay.count() > 0) co_await pause_for(fault->delay);
  if (!fault || fault->status == 0) {
    // own() runs after the delay, so it sees the service's state as it is then. Its result is sent
    // as it stands: a delay or message inside it is not applied.
    fault = own();
  } else if (fault->body.empty() && fault->status >= 300) {
    // With error_key "detail", error(503, "busy") becomes {"detail":"busy"}. An empty body with a
    // status below 300 stays empty, so raw("") sends nothing.
    fault->body = wire_json(rt::make_map({{std::string(error_key), fault->message}}));
  }
  rt::Headers headers{{"Content-Type", "application/json"}};
  co_await writer.reply(fault->status, headers, fault->body);
}

boost::asio::awaitable<void> pause_for(std::chrono::milliseconds time) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, time);
  boost::system::error_code ignored;
  // The redirected error keeps a cancelled wait from throwing into the caller.
  co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
}

std::string wire_json(const rt::Value& value) {
  rt::JsonDumpOptions options;
  options.separators = rt::JsonSeparators::compact();
  options.ensure_ascii = false;
  return rt::dump_json(value, options);
}

std::vector<std::string> content_chunks(const ScriptedReply& reply) {
  if (!reply.chunks.empty()) return reply.chunks;
  std::vector<std::string> chunks;
  std::string current;
  for (std::size_t i = 0; i < reply.content.size(); ++i) {
    current += reply.content[i];
    // Cuts after the last space of a run, so the chunks joined give the content back exactly: "a
    // b c" becomes "a  ", "b " and "c". Trailing spaces stay with the last word, and newlines do
    // not cut.
    if (reply.content[i] == ' ' && i + 1 < reply.content.size() && reply.content[i + 1] != ' ') {
      chunks.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      current.clear();
    }
  }
  if (!current.empty()) chunks.push_back(std::move(current));
  return chunks;
}

std::vector<std::string> argument_chunks(const std::string& arguments) {
  constexpr std::size_t kChunk = 8;
  // Past this many, the chunks grow instead: a call of a megabyte of arguments streams in about
  // 3 MB of events rather than 30, so a few such calls fit in what a model's answer may send.
  constexpr std::size_t kMostChunks = 8192;
  // Division rounded up, so there are never more than kMostChunks chunks. 65,536 bytes still give
  // 8; 65,537 give 9; 1,048,576 give 128.
  const std::size_t chunk = std::max(kChunk, (arguments.size() + kMostChunks - 1) / kMostChunks);
  std::vector<std::string> chunks;
  std::size_t start = 0;
  while (start < arguments.size()) {
    // The end then moves forward over UTF-8 continuation bytes (10xxxxxx), so a chunk can exceed
    // `chunk` by a few bytes. With seven ASCII bytes and then a two-byte character, the end moves
    // from 8 to 9 and the character stays whole.
    std::size_t end = std::min(arguments.size(), start + chunk);
    while (end < arguments.size() && (static_cast<unsigned char>(arguments[end]) & 0xC0) == 0x80) ++end;
    chunks.push_back(arguments.substr(start, end - start));
    start = end;
  }
  return chunks;
}

std::int64_t count_words(std::string_view text) {
  std::int64_t words = 0;
  bool in_word = false;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    // A word is counted at its first character, so runs of whitespace and leading or trailing
    // whitespace add nothing.
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

namespace {

// The words of every "text" entry, at any depth: the prompt of an Anthropic or Google request.
std::int64_t text_words(const rt::Value& value) {
  std::int64_t words = 0;
  // Only strings under a "text" key count; other strings, numbers and nulls add 0. A "text" entry
  // that is itself a map or list is searched like any other.
  if (value.is_map()) {
    for (const auto& [key, entry] : value.as_map())
      words += key == "text" && entry.is_text() ? count_words(entry.as_text()) : text_words(entry);
  } else if (value.is_list()) {
    for (const rt::Value& item : value.as_list()) words += text_words(item);
  }
  return words;
}

}  // namespace

ScriptedUsage usage_for(const ScriptedReply& reply, std::int64_t prompt_words) {
  if (reply.usage) return *reply.usage;
  std::int64_t completion = count_words(reply.content);
  // Arguments are counted as raw text, so their spacing matters: content "Hello there" and one
  // call with {"city": "Rome"} give 2 + 1 + 2 = 5, but without the space after the colon 4.
  for (const auto& call : reply.tool_calls) completion += 1 + count_words(call.arguments);
  return {prompt_words, completion};
}

namespace {

// The "text" blocks of a list joined; none when it has none.
std::optional<std::string> texts_of(const rt::Value& blocks) {
  // Unset and empty differ: a block with an empty text gives an empty string, which scripted_reply
  // accepts as a user turn's text.
  std::optional<std::string> text;
  if (!blocks.is_list()) return text;
  for (const rt::Value& block : blocks.as_list())
    if (block.get("text").is_text()) text = text.value_or("") + block.get("text").as_text();
  return text;
}

// A tool result's text: Bedrock's text blocks joined; Google's response when it is only
// {"result": text} (how a tool's text answer travels), else the response's JSON; any other as its
// JSON text.
std::string tool_result_text(const rt::Value& result) {
  // A "content" list decides the result even when it has no text blocks; the answer is then an
  // empty string, not JSON.
  if (const rt::Value content = result.get("content"); content.is_list()) {
    std::string text;
    for (const rt::Value& block : content.as_list())
      if (block.get("text").is_text()) text += block.get("text").as_text();
    return text;
  }
  const rt::Value response = result.get("response");
  if (response.is_map() && response.as_map().size() == 1 && response.get("result").is_text())
    return response.get("result").as_text();
  return wire_json(response.is_null() ? result : response);
}

}  // namespace

// Example: user "a", assistant "b", user "c", an assistant turn with a call, and a user turn
// holding only its result give last_user_text "c", history_text "a\nb" and last_is_tool true.
std::optional<ScriptedReply> scripted_reply(const Script& script, const rt::Value& turns,
                                            const std::string& content_key, std::string_view tool_key,
                                            std::vector<std::string> offered_tools,
                                            const rt::Value& system_blocks) {
  if (!turns.is_list()) return std::nullopt;
  auto blocks_of = [&](const rt::Value& turn) {
    const rt::Value blocks = turn.get(content_key);
    // Returns a list by value, because `blocks` ends with the lambda. Content that is not a list
    // counts as no blocks, so the loops skip that turn.
    return blocks.is_list() ? blocks.as_list() : rt::List{};
  };
  ConversationTail tail;
  tail.offered_tools = std::move(offered_tools);
  tail.system_text = texts_of(system_blocks);
  const rt::List& entries = turns.as_list();
  // rend() stands for "no user turn with text"; the history loop then does not run and
  // history_text stays unset.
  auto last_user = entries.rend();
  // Newest turn first. The check for an existing tool result is made once per turn, outside the
  // block loop, so all results of the newest turn that has any are joined and older turns are
  // ignored.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    // The results of one turn's calls travel in one turn, in the order the calls finished.
    if (!tail.last_tool_result)
      for (const rt::Value& block : blocks_of(*it))
        if (block.contains(tool_key))
          tail.last_tool_result = (tail.last_tool_result ? *tail.last_tool_result + "\n" : std::string()) +
                                  tool_result_text(block.get(std::string(tool_key)));
    if (!tail.last_user_text && it->get("role") == rt::Value("user")) {
      tail.last_user_text = texts_of(it->get(content_key));
      // A reverse iterator's base() lies one past its element, so base() - 1 below is this same
      // turn, and the forward loop stops just before it.
      if (tail.last_user_text) last_user = it;
    }
  }
  // A tool result travels in a user turn too: the history ends at the user turn that has text.
  for (auto it = entries.begin(); last_user != entries.rend() && it != last_user.base() - 1; ++it)
    if (const auto text = texts_of(it->get(content_key)))
      tail.history_text = (tail.history_text ? *tail.history_text + "\n" : std::string()) + *text;
  // back() on an empty list is undefined. Only the final turn sets last_is_tool, whereas
  // last_tool_result may come from an earlier one.
  if (!entries.empty())
    for (const rt::Value& block : blocks_of(entries.back()))
      tail.last_is_tool = tail.last_is_tool || block.contains(tool_key);
  return script.reply_for(tail);
}

rt::Value arguments_value(const std::string& arguments) {
  try {
    rt::Value value = rt::parse_json(arguments);
    // Valid JSON that is not an object, such as [1], ends in the same empty map as a parse
    // failure.
    if (value.is_map()) return value;
  } catch (const rt::ValueError&) {
  }
  return rt::make_map();
}

void drop_connection() { throw rt::ConnectionError("scripted drop of the connection"); }

boost::asio::awaitable<void> send_json(rt::ResponseWriter& writer, int status, std::string_view content_type,
                                       const rt::Value& body) {
  rt::Headers headers{{"Content-Type", std::string(content_type)}};
  const std::string text = wire_json(body);
  co_await writer.start(status, headers);
  co_await writer.write(text);
}

boost::asio::awaitable<void> send_whole(rt::ResponseWriter& writer, std::string_view content_type,
                                        const rt::Value& body, const ScriptedReply& reply) {
  rt::Headers headers{{"Content-Type", std::string(content_type)}};
  const std::string text = wire_json(body);
  co_await writer.start(200, headers);
  // Only whether drop_after is set matters here, not its number: a body of 101 bytes is cut after
  // 50.
  if (reply.drop_after) {
    co_await writer.write(std::string_view(text).substr(0, text.size() / 2));
    drop_connection();
  }
  co_await writer.write(text);
}

boost::asio::awaitable<void> send_events(rt::ResponseWriter& writer, const std::vector<std::string>& events,
                                         const ScriptedReply& reply) {
  for (std::size_t sent = 0; sent < events.size(); ++sent) {
    // Checked before the delay and the write, so exactly drop_after events go out: 0 cuts right
    // after the head, and a number not below the event count never cuts. A repeat_event below
    // drop_after keeps the loop from getting here.
    if (reply.drop_after && sent == *reply.drop_after) drop_connection();
    if (reply.event_delay.count() > 0) co_await pause_for(reply.event_delay);
    co_await writer.write(events[sent]);
    // A write to a client that went away fails, which ends the loop.
    while (reply.repeat_event && sent == *reply.repeat_event) {
      if (reply.event_delay.count() > 0) co_await pause_for(reply.event_delay);
      co_await writer.write(events[sent]);
    }
  }
}

boost::asio::awaitable<bool> send_raw(rt::ResponseWriter& writer, const ScriptedReply& reply) {
  // Returns before anything is written, so the caller can still choose another status and head.
  if (!reply.raw_body) co_return false;
  rt::Headers headers{{"Content-Type", reply.raw_content_type}};
  co_await writer.start(reply.status, headers);
  co_await writer.write(*reply.raw_body);
  co_return true;
}

ProviderFakeServer::ProviderFakeServer(boost::asio::any_io_executor executor, rt::HttpServerOptions options)
    : host_(options.host), server_(std::move(executor), options) {}

bool ProviderFakeServer::key_accepted(const rt::HttpServerRequest& request, std::string_view header) const {
  // With a key set, a missing header reads as "", which cannot equal the non-empty key.
  return api_key_.empty() || request.headers.get(header).value_or("") == api_key_;
}

boost::asio::awaitable<void> ProviderFakeServer::send_error(rt::ResponseWriter& writer, int status,
                                                            std::string_view message) {
  const rt::Value body = error_body(status, std::string(message));
  const std::string content_type = json_content_type();
  co_await send_json(writer, status, content_type, body);
}

boost::asio::awaitable<void> ProviderFakeServer::answer(rt::ResponseWriter& writer,
                                                        const rt::Value& request_body, const rt::Value& model,
                                                        bool streamed, std::string_view empty_queue_message) {
  std::optional<QueuedReply> queued = queue_.next();
  // unqueued_reply is asked only when the queue is empty, so pushed replies take precedence over a
  // script.
  if (!queued)
    if (std::optional<ScriptedReply> reply = unqueued_reply(request_body))
      queued = QueuedReply{std::move(*reply), std::nullopt, 500, {}};
  if (!queued) {
    co_await send_error(writer, 500, empty_queue_message);
    co_return;
  }
  // Refers into `queued`, which must stay untouched until the last send has finished.
  const ScriptedReply& reply = queued->reply;
  // Comes before the status check, so a raw body goes out unchanged even with an error status.
  if (co_await send_raw(writer, reply)) co_return;
  if (reply.status != 200) {
    co_await send_error(writer, reply.status, reply.error_message);
    co_return;
  }

  const ScriptedUsage usage = usage_for(reply, text_words(request_body));
  if (!streamed) {
    const rt::Value whole = whole_answer(reply, model, usage);
    const std::string content_type = json_content_type();
    co_await send_whole(writer, content_type, whole, reply);
    co_return;
  }

  rt::Headers sse_headers{{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  co_await writer.start(200, sse_headers);
  std::vector<std::string> events = streamed_answer(reply, model, usage);
  // The head with status 200 has already gone out, so the failure has to travel as an event. Of 5
  // events with error_event_after 2, events 0 and 1 go out and then the error; with 5 or more the
  // answer stays complete. send_events counts the error event too, so drop_after 2 would cut just
  // before it.
  if (queued->error_event_after && *queued->error_event_after < events.size()) {
    events.resize(*queued->error_event_after);
    events.push_back(error_event(queued->error_status, queued->error_message));
  }
  co_await send_events(writer, events, reply);
}

}  // namespace ornil::fakes
