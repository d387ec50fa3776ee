// A Langflow server stand-in on loopback, in Langflow's HTTP API wire format, for tests and as the
// examples' offline flow server.
//
//   FakeLangflowServer server(io.get_executor());
//   server.start();
//   server.require_api_key("secret");                       // any other x-api-key gets a 403
//   server.push(LangflowReply::answer("Hi there"));         // answers the next request
//   server.push(LangflowReply::lines({add_message_line("Hello"), end_line()}));
//   ... a client talks to server.base_url() ...
//   server.requests()[0].body.as_map().keys()               // the body's key order
//
// Routes: POST /api/v1/run/{flow} (streamed as one JSON value per line with ?stream=true),
// GET /api/v1/flows/ and GET /health. A request is answered by the next queued reply, whatever its
// route; with nothing queued every flow echoes: a run answers "Echo: <input_value>" along the answer
// path outputs[0].outputs[0].results.message.text, a streamed run sends that text in one
// "add_message" line and then an "end" line, the flow list is set_flows() (one echo flow to begin
// with) and /health answers 200. Every request is recorded.
//
// Scripted flows (set_scripted_flows, or a flow file with set_flows_file) answer by rules instead,
// and one that keeps history remembers each session's messages, as a flow with chat memory does:
//
//   [{"id": "f-3", "name": "Memory Chatbot", "keeps_history": true,
//     "replies": [{"contains": "What's my name?", "history_contains": "My name is Alice",
//                  "answer": "Your name is Alice."},
//                 {"answer": "Hello!"}]}]
//
// The flow list is then these records without "keeps_history" and "replies", in their order. A
// run of a flow with rules is answered by the first rule whose texts all appear: "contains" in the
// input, "history_contains" in one of the session's earlier messages (its inputs and answers; a
// flow without "keeps_history" has none); when no rule holds, or the run names another flow, the
// run echoes. A run without a session id has a session of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/http/server.hpp"
#include "runtime/value/value.hpp"
#include "tests/fakes/provider_fake.hpp"

namespace ornil::fakes {

// One write of a streamed reply body.
struct LangflowChunk {
  std::string data;
  // Waits before this write: for a release() from the test (or 5 s, so a client that waits for the
  // whole body fails its test rather than hangs), or for a pause.
  bool hold = false;
  std::chrono::milliseconds pause{0};
};

struct LangflowReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;                   // a whole reply
  std::vector<LangflowChunk> chunks;  // a streamed reply, when not empty (sent chunked)
  bool cut = false;                   // after the chunks, the connection is cut: a body broken off
  std::optional<std::string> location;
  std::chrono::milliseconds delay{0};  // before the head goes out: a slow server

  // A run reply holding this answer along the answer path.
  static LangflowReply answer(std::string text, std::string session_id = "");
  static LangflowReply json(const rt::Value& body, int status = 200);
  static LangflowReply text(std::string body, int status = 200, std::string content_type = "text/plain");
  // Langflow's error form, {"detail": ...}.
  static LangflowReply error(int status, std::string detail);
  // Each line (a line end added) in a chunk of its own, 10 ms apart.
  static LangflowReply lines(const std::vector<std::string>& lines);
  static LangflowReply streamed(std::vector<LangflowChunk> chunks);
  static LangflowReply redirect(std::string location, int status = 307);
};

// Lines of a streamed run, as Langflow writes them (compact JSON, no line end).
std::string add_message_line(const std::string& text, const std::string& sender = "Machine");
std::string end_line(const std::string& text = "");
std::string error_line(const std::string& error);
std::string event_line(const std::string& event, const rt::Value& data);
// The run reply of a flow whose answer is `text`.
rt::Value answer_reply(const std::string& text, const std::string& session_id = "");

class FakeLangflowServer {
 public:
  explicit FakeLangflowServer(boost::asio::any_io_executor executor, rt::HttpServerOptions options = {});

  // Binds (port 0: any free one) and returns the port.
  std::uint16_t start();
  std::uint16_t port() const noexcept { return server_.port(); }
  // "http://<host>:<port>", what a Langflow client takes as its base URL.
  std::string base_url() const { return rt::http_origin(host_, server_.port()); }
  boost::asio::awaitable<void> stop() { return server_.stop(std::chrono::milliseconds(100)); }

  // From here on every request needs this x-api-key; others get a 403.
  void require_api_key(std::string key);
  // The queue, the flow list, release() and the records may be used from any thread.
  void push(LangflowReply reply);
  std::size_t queued() const;
  void set_flows(rt::Value flows);
  // Flows with rules, as described above: the list of records is checked whole (ValueError or
  // TypeError naming what is wrong, nothing changed), then it replaces the flow list and the rules,
  // and every history is forgotten.
  void set_scripted_flows(const rt::Value& flows);
  // The same from a JSON file holding that list.
  void set_flows_file(const std::string& path);
  // Lets the next held chunk go out (or the next one to come, when none waits yet).
  void release();
  // The chunks of streamed replies whose write has begun so far (a held chunk counts once released).
  std::size_t chunks_sent() const;
  std::vector<RecordedRequest> requests() const { return log_.requests(); }
  void clear_requests() { log_.clear(); }

 private:
  struct Rule {
    std::optional<std::string> contains;
    std::optional<std::string> history_contains;
    std::string answer;
  };
  struct ScriptedFlow {
    bool keeps_history = false;
    std::vector<Rule> rules;
  };
  using Scripts = std::map<std::string, ScriptedFlow, std::less<>>;  // by flow id

  boost::asio::awaitable<void> handle(const rt::HttpServerRequest& request, rt::ResponseWriter& writer);
  boost::asio::awaitable<void> send(const LangflowReply& reply, rt::ResponseWriter& writer);
  boost::asio::awaitable<void> wait_for_release();
  // The answer when nothing is queued: the listing, the health, a run by its flow's rules or echoed.
  LangflowReply unqueued(const rt::HttpServerRequest& request, const rt::Value& body);
  // A scripted flow's answer to one input in one session, kept in its history when it keeps one;
  // called with the mutex held.
  std::string scripted_answer(const std::string& flow_id, const ScriptedFlow& flow, const std::string& input,
                              const std::string& session_id);
  // The rules of a list of flow records; the records as listed go to `listed`.
  static Scripts read_scripts(const rt::Value& flows, rt::List& listed);

  std::string host_;
  rt::HttpServer server_;
  RequestLog log_;
  mutable std::mutex mutex_;
  std::deque<LangflowReply> queue_;
  rt::Value flows_;
  Scripts scripted_;
  // The messages of each session of a flow that keeps history, by flow id and session id.
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> histories_;
  std::string api_key_;
  std::size_t chunks_sent_ = 0;
  struct Gate;
  std::shared_ptr<Gate> gate_;
};

}  // namespace ornil::fakes
