// What outside parties put into a served agent's tasks: tool names a model makes up, bytes of a
// model reply that are not UTF-8, requests nested deeper than a reply can carry back. The ReAct
// agent is published with to_a2a on loopback and asked through our A2A client; whatever comes in,
// the task ends with one final status and tasks/get answers it afterwards.
#include <gtest/gtest.h>

#include "platform/a2a/types/a2a_request.hpp"
#include "runtime/async/run.hpp"
#include "runtime/text/utf8.hpp"
#include "tests/agents/react_a2a_server.hpp"

namespace {

using namespace executor_test;
using ornil::fakes::ScriptedReply;

constexpr std::string_view kReplacement = "\xef\xbf\xbd";  // U+FFFD

// What one streamed request brought back. Events and error replies are kept apart so that a test
// can require no errors and still print them; task_id stays empty if no status update arrived.
struct RawStreamedTask {
  std::vector<pa::Event> events;
  std::vector<std::string> errors;  // error replies, as JSON
  std::string task_id;
};

// Reads the stream to its end. An error reply is noted and reading goes on, so events after it are
// collected as well.
rt::Awaitable<RawStreamedTask> stream_raw_task(pa::A2AClient& client, pa::MessageSendParams params) {
  RawStreamedTask out;
  rt::AsyncStream<pa::SendStreamingMessageResponse> replies =
      client.send_message_streaming(std::move(params));
  while (std::optional<pa::SendStreamingMessageResponse> reply = co_await replies.next()) {
    if (const auto* error = std::get_if<pa::JsonRpcErrorResponse>(&*reply)) {
      out.errors.push_back(error->to_value().repr());
      continue;
    }
    // Whatever is not an error has to be an event; std::get throws on anything else, which would
    // fail the test.
    const pa::Event& event = std::get<pa::Event>(*reply);
    if (const auto* status = std::get_if<pa::TaskStatusUpdateEvent>(&event)) out.task_id = status->task_id;
    out.events.push_back(event);
  }
  co_return out;
}

// The stored task's state, or the error tasks/get answers.
rt::Awaitable<std::string> stored_state(pa::A2AClient& client, const std::string& task_id) {
  // Both outcomes come back as text, so callers compare with a plain "completed" or "failed", and
  // an error reply shows up in full in the failed comparison.
  pa::TaskQueryParams query;
  query.id = task_id;
  const pa::GetTaskResponse got = co_await client.get_task(query);
  if (const auto* task = std::get_if<pa::Task>(&got))
    co_return std::string(rt::to_string(task->status.state));
  co_return "error " + std::get<pa::JsonRpcErrorResponse>(got).to_value().repr();
}

// Null when there are no events or the last one is not a status, for example an artifact. The
// pointer leads into task.events, so it is valid only while the task lives unchanged.
const pa::TaskStatusUpdateEvent* last_status(const RawStreamedTask& task) {
  return task.events.empty() ? nullptr : std::get_if<pa::TaskStatusUpdateEvent>(&task.events.back());
}

TEST(A2AOutsideText, ToolNamesInAnyScriptGiveReadableStepsAndACompletedTask) {
  ReactA2AServer server;
  // Each question has two rules: one replies with tool calls, the other, marked after_tool, with
  // the text that ends the run. The second question asks for two calls in one reply, which gives a
  // different kind of step id.
  server.fake->set_script(ornil::fakes::Script::from_value(rt::parse_json(R"({"rules": [
    {"contains": "東京", "after_tool": true, "reply": {"content": "晴れです。"}},
    {"contains": "東京", "reply": {"tool_calls": [{"id": "call_1", "name": "天気予報", "arguments": {}}]}},
    {"contains": "二つ", "after_tool": true, "reply": {"content": "両方とも晴れです。"}},
    {"contains": "二つ", "reply": {"tool_calls": [
      {"id": "call_1", "name": "天気予報", "arguments": {}},
      {"id": "call_2", "name": "週間予報", "arguments": {}}]}}
  ]})")));
  // One call is expected under its full name. For two calls the id runs 天気予報 into 週間, the first
  // two characters of 週間予報. Each of these characters takes three bytes in UTF-8, so a shortened id
  // has to end between characters to stay valid.
  struct Case {
    const char* question;
    const char* step;  // in the step id of the status that announces the call
  } cases[] = {{"東京の天気は?", "_天気予報_start_"}, {"二つの予報を", "_天気予報週間_parent_"}};
  // Inside the coroutine the checks are EXPECT, not ASSERT: a fatal assertion expands to a plain
  // return, which a coroutine does not allow. Pointers are therefore tested again before use.
  rt::run([&]() -> rt::Awaitable<bool> {
    PublishedAgent published(server.agent);
    for (const Case& c : cases) {
      const std::vector<std::string> texts{c.question};
      const RawStreamedTask task = co_await stream_raw_task(published.client, send_params(texts));
      EXPECT_TRUE(task.errors.empty()) << c.question << ": " << task.errors.front();
      EXPECT_EQ(finals(task.events), 1) << joined(summaries(task.events));
      const pa::TaskStatusUpdateEvent* last = last_status(task);
      EXPECT_TRUE(last && last->status.state == pa::TaskState::completed) << joined(summaries(task.events));
      bool announced = false;
      for (const pa::Event& event : task.events) {
        const auto* status = std::get_if<pa::TaskStatusUpdateEvent>(&event);
        // A null value for events that are no status or carry no metadata; is_text() then skips
        // them.
        const rt::Value step = status && status->metadata ? status->metadata->get("step_id") : rt::Value();
        if (step.is_text()) {
          // Applies to every step id of the task, not just to the one that announces the call.
          EXPECT_TRUE(rt::utf8::is_valid(step.as_text())) << step.as_text();
          announced = announced || step.as_text().find(c.step) != std::string::npos;
        }
      }
      EXPECT_TRUE(announced) << c.question << "\n" << joined(summaries(task.events));
      EXPECT_EQ(co_await stored_state(published.client, task.task_id), "completed") << c.question;
    }
    co_await published.http.stop(std::chrono::milliseconds(100));
    co_return true;
  }());
}

TEST(A2AOutsideText, AModelReplyThatIsNoUtf8FailsTheTaskWithReadableText) {
  ReactA2AServer server;
  // The byte E9 is é in Latin-1. In UTF-8 it opens a three-byte sequence, and the quote that
  // follows cannot continue it. It stands in a literal of its own because raw strings do not
  // process escapes.
  const std::string chunk = R"(data: {"id":"c","object":"chat.completion.chunk","created":1,"model":"m",)"
                            R"("choices":[{"index":0,"delta":{"content":"caf)"
                            "\xe9"
                            R"("},"finish_reason":null}]})";
  struct Case {
    const char* name;
    ScriptedReply reply;
  } cases[] = {
      {"a 400 body in Latin-1",
       [] {
         // The last "e" is split off because a hex escape takes in all hex digits that follow:
         // "\xe9e" would be read as one number too large for a char. After "\xea" no split is
         // needed, since "t" is no hex digit.
         ScriptedReply reply = ScriptedReply::raw(
             "Requ\xeate refus\xe9"
             "e",
             "text/plain; charset=iso-8859-1");
         reply.status = 400;
         return reply;
       }()},
      {"an event stream line of bad bytes", ScriptedReply::raw("\xff\xfe\n\n", "text/event-stream")},
      {"bad bytes inside a streamed chunk",
       ScriptedReply::raw(chunk + "\n\ndata: [DONE]\n\n", "text/event-stream")},
  };
  rt::run([&]() -> rt::Awaitable<bool> {
    PublishedAgent published(server.agent);
    for (const Case& c : cases) {
      // One reply is queued per question, so the wording of the question does not matter.
      server.fake->push(c.reply);
      const std::vector<std::string> texts{"anything"};
      const RawStreamedTask task = co_await stream_raw_task(published.client, send_params(texts));
      EXPECT_TRUE(task.errors.empty()) << c.name << ": " << task.errors.front();
      EXPECT_EQ(finals(task.events), 1) << c.name << "\n" << joined(summaries(task.events));
      const pa::TaskStatusUpdateEvent* last = last_status(task);
      EXPECT_TRUE(last && last->status.state == pa::TaskState::failed) << c.name << "\n"
                                                                       << joined(summaries(task.events));
      // An empty text stands for a missing message. It would pass the UTF-8 check, but the search
      // for the replacement character after it fails.
      const std::string text = last && last->status.message ? text_of(*last->status.message) : "";
      EXPECT_TRUE(rt::utf8::is_valid(text)) << c.name;
      // Bad bytes must be visibly replaced, not silently dropped. This holds for the 400 body too,
      // although its content type names the Latin-1 charset.
      EXPECT_NE(text.find(kReplacement), std::string::npos) << c.name << ": " << text;
      EXPECT_EQ(co_await stored_state(published.client, task.task_id), "failed") << c.name;
    }
    co_await published.http.stop(std::chrono::milliseconds(100));
    co_return true;
  }());
}

// Metadata nested so that the whole request is `depth` levels deep: the request object, its params
// and then the metadata's own levels.
rt::Map metadata_for_request_depth(std::size_t depth) {
  // With no wrapping this is already four levels: request, params, the metadata map and this leaf
  // map. Any depth below 4 therefore gives 4 as well.
  rt::Value inner = rt::Value::map({{"leaf", "x"}});
  // Starts at the four levels already there and adds one per pass from the inside out: depth 6
  // wraps twice, depth 999 wraps 995 times.
  for (std::size_t level = 4; level < depth; ++level) inner = rt::Value::map({{"d", inner}});
  return rt::Map{{"nested", inner}};
}

TEST(A2AOutsideText, ARequestNestedPastWhatARepliesCarryIsRefusedAndOneWithinCompletes) {
  ReactA2AServer server;
  const std::vector<std::string> texts{"What is the weather in Paris?"};
  // Together with the run at the limit, the first value pins the exact boundary; the second lies
  // far beyond it.
  const std::vector<std::size_t> too_deep{pa::MAX_REQUEST_DEPTH + 1, 999};
  rt::run([&]() -> rt::Awaitable<bool> {
    PublishedAgent published(server.agent);
    {
      // At the limit: the run completes, and its reply and the stored task can be written.
      pa::MessageSendParams params = send_params(texts, metadata_for_request_depth(pa::MAX_REQUEST_DEPTH));
      const pa::SendMessageResponse sent = co_await published.client.send_message(std::move(params));
      const auto* task = std::get_if<pa::Task>(&sent);
      EXPECT_TRUE(task && task->status.state == pa::TaskState::completed)
          << std::get<pa::JsonRpcErrorResponse>(sent).to_value().repr();
      if (task) {
        const std::string state = co_await stored_state(published.client, task->id);
        EXPECT_EQ(state, "completed");
      }
    }
    for (const std::size_t depth : too_deep) {
      // Past it, within what the parser reads: refused before any run, with the request's id.
      pa::MessageSendParams params = send_params(texts, metadata_for_request_depth(depth));
      const pa::SendMessageResponse sent = co_await published.client.send_message(std::move(params));
      const auto* refused = std::get_if<pa::JsonRpcErrorResponse>(&sent);
      // In JSON-RPC -32602 means invalid params: the request was readable, but its content was
      // refused.
      EXPECT_TRUE(refused && refused->error.code == -32602) << depth;
      if (refused) {
        // JSON-RPC uses a null id when the request's id could not be read. A real one lets the
        // client match the refusal to its request.
        EXPECT_FALSE(refused->id.is_null()) << depth;
        // The message has to state the limit as a number, so the sender learns how deep a request
        // may be.
        EXPECT_NE(refused->error.message.find("nested deeper than " + std::to_string(pa::MAX_REQUEST_DEPTH)),
                  std::string::npos)
            << refused->error.message;
      }
    }
    co_await published.http.stop(std::chrono::milliseconds(100));
    co_return true;
  }());
}

}  // namespace
