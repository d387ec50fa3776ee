/*
 * Serves a flow API for tests from queued replies, scripted rules or a plain echo. A request goes
 * through handle, which records it, checks the API key and takes the next queued reply or has
 * unqueued build one; send then writes it, pacing any chunks. The free functions and the
 * LangflowReply factories build the JSON that tests queue and the server itself answers with.
 * Queue, flows, histories and chunk count share one mutex, while held chunks wait on a separate
 * Gate that release() opens.
 */
#include "tests/fakes/fake_langflow_server.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/text/uuid.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"
#include "runtime/value/map_reader.hpp"

namespace ornil::fakes {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Built from the inside out. Both lists named "outputs", the outer one of runs and the inner one
// of a run's outputs, hold exactly one entry.
rt::Value answer_reply(const std::string& text, const std::string& session_id) {
  rt::Value message = rt::make_map({{"text", text}, {"sender", "Machine"}, {"sender_name", "AI"}});
  rt::Value results = rt::make_map({{"message", message}});
  rt::Value output = rt::make_map({{"results", results}});
  rt::Value run =
      rt::make_map({{"inputs", rt::make_map({{"input_value", ""}})}, {"outputs", rt::Value::list({output})}});
  return rt::make_map({{"session_id", session_id}, {"outputs", rt::Value::list({run})}});
}

std::string event_line(const std::string& event, const rt::Value& data) {
  return wire_json(rt::make_map({{"event", event}, {"data", data}}));
}

std::string add_message_line(const std::string& text, const std::string& sender) {
  return event_line("add_message", rt::make_map({{"sender", sender},
                                                 {"sender_name", sender == "User" ? "User" : "AI"},
                                                 {"text", text},
                                                 {"error", false}}));
}

// Here the text is a plain string under result.message, not the nested message object that
// answer_reply builds.
std::string end_line(const std::string& text) {
  return event_line("end", rt::make_map({{"result", rt::make_map({{"message", text}})}}));
}

std::string error_line(const std::string& error) {
  return event_line("error", rt::make_map({{"error", error}}));
}

LangflowReply LangflowReply::answer(std::string text, std::string session_id) {
  return json(answer_reply(text, session_id));
}

LangflowReply LangflowReply::json(const rt::Value& body, int status) {
  LangflowReply reply;
  reply.status = status;
  reply.body = wire_json(body);
  return reply;
}

LangflowReply LangflowReply::text(std::string body, int status, std::string content_type) {
  LangflowReply reply;
  reply.status = status;
  reply.content_type = std::move(content_type);
  reply.body = std::move(body);
  return reply;
}

LangflowReply LangflowReply::error(int status, std::string detail) {
  return json(rt::make_map({{"detail", detail}}), status);
}

LangflowReply LangflowReply::lines(const std::vector<std::string>& lines) {
  std::vector<LangflowChunk> chunks;
  // The first line goes out at once and each later one 10 ms after the one before, so three lines
  // take about 20 ms.
  for (const auto& line : lines) chunks.push_back({line + "\n", false, chunks.empty() ? 0ms : 10ms});
  return streamed(std::move(chunks));
}

LangflowReply LangflowReply::streamed(std::vector<LangflowChunk> chunks) {
  LangflowReply reply;
  reply.content_type = "application/x-ndjson";
  reply.chunks = std::move(chunks);
  return reply;
}

LangflowReply LangflowReply::redirect(std::string location, int status) {
  LangflowReply reply;
  reply.status = status;
  reply.location = std::move(location);
  return reply;
}

// release() may come from any thread, before or while a chunk waits.
struct FakeLangflowServer::Gate {
  std::mutex mutex;
  // Both counts only grow, and used never passes released. Their difference is the number of
  // releases saved up: with released at 3 and used at 1, the next two held chunks go out without
  // waiting.
  std::size_t released = 0;
  std::size_t used = 0;
  // Shared, so that the cancel posted by release() still finds a live timer when the wait has
  // ended in the meantime.
  std::shared_ptr<asio::steady_timer> waiting;
};

FakeLangflowServer::FakeLangflowServer(asio::any_io_executor executor, rt::HttpServerOptions options)
    : host_(options.host),
      server_(std::move(executor), options),
      flows_(rt::Value::list(
          {rt::make_map({{"id", "echo"}, {"name", "Echo"}, {"description", "Answers with its input"}})})),
      gate_(std::make_shared<Gate>()) {
  // One handler takes all three routes because the queue is looked at before the path; unqueued
  // tells the routes apart afterwards.
  auto handler = [this](const rt::HttpServerRequest& request, rt::ResponseWriter& writer) {
    return handle(request, writer);
  };
  server_.route_stream("POST", "/api/v1/run/{flow}", handler);
  server_.route_stream("GET", "/api/v1/flows/", handler);
  server_.route_stream("GET", "/health", handler);
}

std::uint16_t FakeLangflowServer::start() { return server_.start(); }

// An empty key turns the check off again, as handle compares keys only when one is set.
void FakeLangflowServer::require_api_key(std::string key) {
  std::lock_guard lock(mutex_);
  api_key_ = std::move(key);
}

void FakeLangflowServer::push(LangflowReply reply) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(reply));
}

std::size_t FakeLangflowServer::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// Replaces the listing alone: the rules and histories from set_scripted_flows stay in force.
void FakeLangflowServer::set_flows(rt::Value flows) {
  std::lock_guard lock(mutex_);
  flows_ = std::move(flows);
}

FakeLangflowServer::Scripts FakeLangflowServer::read_scripts(const rt::Value& flows, rt::List& listed) {
  if (!flows.is_list())
    throw rt::TypeError("the flows must be a list of flow records, got " + flows.type_name());
  Scripts scripts;
  const rt::List& records = flows.as_list();
  for (std::size_t i = 0; i < records.size(); ++i) {
    rt::with_context("flow " + std::to_string(i), [&] {
      rt::MapReader reader(records[i], "flow");
      ScriptedFlow flow;
      if (const rt::Value* keeps = reader.optional("keeps_history")) {
        if (!keeps->is_bool()) reader.wrong_kind("keeps_history", "bool", *keeps);
        flow.keeps_history = keeps->as_bool();
      }
      flow.rules = reader.items<Rule>("replies", [](const rt::Value& form) {
        rt::MapReader rule(form, "reply");
        Rule read{rule.optional_text("contains"), rule.optional_text("history_contains"),
                  rule.text("answer")};
        rule.refuse_unread();
        return read;
      });
      // What the reads above did not take becomes the listed record, so "keeps_history" and
      // "replies" must be read before this.
      rt::Map record = reader.unread();
      // A flow with neither rules nor history gets no script. It needs no id here, and its runs
      // are echoed.
      if (flow.keeps_history || !flow.rules.empty()) {
        const rt::Value* id = record.find("id");
        if (id == nullptr || !id->is_text() || id->as_text().empty())
          throw rt::ValueError("a flow with replies or history needs a text 'id'");
        if (!scripts.emplace(id->as_text(), std::move(flow)).second)
          throw rt::ValueError("another flow has the id " + id->repr());
      }
      // The id pointer above points into the record, so the record may be moved away only after
      // its last use.
      listed.push_back(rt::Value(std::move(record)));
    });
  }
  return scripts;
}

// The records are read before the lock is taken, so a bad one throws while the members are still
// untouched. Listing, rules and histories then change under one lock, and no run can meet new
// rules with an old history.
void FakeLangflowServer::set_scripted_flows(const rt::Value& flows) {
  rt::List listed;
  Scripts scripts = read_scripts(flows, listed);
  std::lock_guard lock(mutex_);
  flows_ = rt::Value(std::move(listed));
  scripted_ = std::move(scripts);
  histories_.clear();
}

void FakeLangflowServer::set_flows_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw rt::ValueError("cannot read the flow file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  // Parsing comes before any change, so a malformed file leaves the current flows as they were.
  rt::with_context("the flow file " + path, [&] { set_scripted_flows(rt::parse_json(text.str())); });
}

std::size_t FakeLangflowServer::chunks_sent() const {
  std::lock_guard lock(mutex_);
  return chunks_sent_;
}

void FakeLangflowServer::release() {
  std::lock_guard lock(gate_->mutex);
  ++gate_->released;
  // A timer must not be used from two threads at once, so the cancel is posted to the timer's own
  // executor instead of being called here. The count was raised first, under the lock, so the
  // woken waiter finds a release to spend.
  if (auto timer = gate_->waiting) asio::post(timer->get_executor(), [timer] { timer->cancel(); });
}

asio::awaitable<void> FakeLangflowServer::wait_for_release() {
  auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor, 5s);
  {
    // Looking for a saved release and registering the timer happen under one lock; otherwise a
    // release between the two would wake nobody and the chunk would sit out the full 5 s.
    std::lock_guard lock(gate_->mutex);
    if (gate_->released > gate_->used) {
      ++gate_->used;
      co_return;
    }
    gate_->waiting = timer;
  }
  boost::system::error_code ignored;
  // A cancelled wait completes with an error, which redirect_error stores instead of throwing, so
  // a release and a timeout both carry on below.
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  std::lock_guard lock(gate_->mutex);
  gate_->waiting.reset();
  // After a timeout the counts are normally equal and nothing is spent, so a release that comes
  // late is kept for the next held chunk.
  if (gate_->released > gate_->used) ++gate_->used;
}

std::string FakeLangflowServer::scripted_answer(const std::string& flow_id, const ScriptedFlow& flow,
                                                const std::string& input, const std::string& session_id) {
  // The first run of a session creates its empty history here. The pointer stays good while the
  // caller holds the mutex, since set_scripted_flows needs that mutex to clear the map.
  std::vector<std::string>* history = flow.keeps_history ? &histories_[{flow_id, session_id}] : nullptr;
  const auto in_history = [&](const std::string& text) {
    return history != nullptr &&
           std::any_of(history->begin(), history->end(),
                       [&](const std::string& message) { return message.find(text) != std::string::npos; });
  };
  std::string answer = "Echo: " + input;
  // The first rule that holds wins, in list order. A rule with neither text matches every input,
  // so rules placed after it are never reached.
  for (const Rule& rule : flow.rules) {
    if (rule.contains && input.find(*rule.contains) == std::string::npos) continue;
    if (rule.history_contains && !in_history(*rule.history_contains)) continue;
    answer = rule.answer;
    break;
  }
  // Stored only after the rules were tried, so an input cannot satisfy its own "history_contains".
  // Echoed answers are remembered too.
  if (history != nullptr) {
    history->push_back(input);
    history->push_back(answer);
  }
  return answer;
}

LangflowReply FakeLangflowServer::unqueued(const rt::HttpServerRequest& request, const rt::Value& body) {
  if (request.path == "/health") return LangflowReply::json(rt::make_map({{"status", "ok"}}));
  // The listing is the only GET route left once /health has been answered.
  if (request.method == "GET") {
    std::lock_guard lock(mutex_);
    return LangflowReply::json(flows_);
  }
  const rt::Value input_value = body.get("input_value");
  const std::string input = input_value.is_text() ? input_value.as_text() : std::string();
  const rt::Value session = body.get("session_id");
  // A missing or non-text session id is replaced by a random one, which starts an empty history. A
  // whole reply returns that id, so a client can continue the session; the streamed lines do not
  // carry it.
  const std::string session_id = session.is_text() ? session.as_text() : rt::Uuid::random4().str();
  std::string answer;
  {
    // Held across both the lookup and the answer: the iterator points into the rules that
    // set_scripted_flows may replace, and scripted_answer writes to the histories.
    std::lock_guard lock(mutex_);
    const auto flow = scripted_.find(request.path_param("flow"));
    answer = flow != scripted_.end() ? scripted_answer(flow->first, flow->second, input, session_id)
                                     : "Echo: " + input;
  }
  if (request.query_param("stream") == "true")
    return LangflowReply::lines({add_message_line(answer), end_line(answer)});
  return LangflowReply::answer(answer, session_id);
}

asio::awaitable<void> FakeLangflowServer::handle(const rt::HttpServerRequest& request,
                                                 rt::ResponseWriter& writer) {
  const rt::Value body = log_.record(request);
  std::optional<LangflowReply> reply;
  {
    std::lock_guard lock(mutex_);
    // The key is checked before the queue, so a rejected request uses up no reply: with one
    // queued, a wrong key gets its 403 and queued() still returns 1.
    if (!api_key_.empty() && request.headers.get("x-api-key") != api_key_) {
      reply = LangflowReply::error(403, "An API key must be passed as query or header");
    } else if (!queue_.empty()) {
      reply = std::move(queue_.front());
      queue_.pop_front();
    }
  }
  // The lock has to be released by now, because unqueued takes the same mutex and send may suspend
  // for a long time.
  if (!reply) reply = unqueued(request, body);
  co_await send(*reply, writer);
}

asio::awaitable<void> FakeLangflowServer::send(const LangflowReply& reply, rt::ResponseWriter& writer) {
  if (reply.delay.count() > 0) co_await pause_for(reply.delay);
  rt::Headers headers{{"Content-Type", reply.content_type}};
  if (reply.location) headers.add("Location", *reply.location);
  co_await writer.start(reply.status, headers);
  // A reply that has both a body and chunks sends the body first.
  if (!reply.body.empty()) co_await writer.write(reply.body);
  for (const auto& chunk : reply.chunks) {
    // A chunk with both a hold and a pause waits for the release first and then for the pause.
    if (chunk.hold) co_await wait_for_release();
    if (chunk.pause.count() > 0) co_await pause_for(chunk.pause);
    {
      std::lock_guard lock(mutex_);
      ++chunks_sent_;  // counted before the write: the client may have it before the write returns
    }
    co_await writer.write(chunk.data);
  }
  // Comes after the loop, so that the writes of all chunks have finished before the connection is
  // dropped.
  if (reply.cut) drop_connection();
}

}  // namespace ornil::fakes
