// Our server when its own parts fail, and where it listens: internal errors reach the client as
// -32603 without their text, and the server goes on serving.
#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/a2a/client/a2a_client.hpp"
#include "platform/a2a/utils/parts.hpp"
#include "runtime/http/sse.hpp"
#include "served_agent.hpp"
#include "test_support.hpp"

namespace {

using namespace ornil::a2a;
using namespace a2a_test;

// The in-memory store, which raises with a text that must stay on the server while `failing` is set.
class FailingStore : public TaskStore {
 public:
  // Read at the start of every store call, so the test can flip it between requests while the
  // handler holds the same store.
  bool failing = false;

  rt::Awaitable<void> save(Task task) override {
    check();
    co_await store_.save(std::move(task));
  }
  rt::Awaitable<std::optional<Task>> get(std::string task_id) override {
    check();
    co_return co_await store_.get(std::move(task_id));
  }
  rt::Awaitable<void> remove(std::string task_id) override {
    check();
    co_await store_.remove(std::move(task_id));
  }

 private:
  // Runs before store_ is touched, so a refused save or remove leaves the stored tasks as they
  // were; the test relies on this when it reads its first task again after the failures.
  void check() const {
    if (failing) throw rt::RuntimeError("secret store detail");
  }
  InMemoryTaskStore store_;
};

// Returns the raw body whatever the HTTP status, so a search of it covers the whole reply, for the
// streaming methods too.
rt::Awaitable<std::string> post_text(const std::string& url, std::string body) {
  rt::HttpClient http;
  rt::Headers headers;
  headers.set("Content-Type", "application/json");
  rt::HttpResponse response =
      co_await http.request(rt::HttpRequest("POST", url, std::move(headers), std::move(body)));
  co_return response.body;
}

// Carries no task id, so both calls that use it ask for a new task rather than continuing the
// stored one.
const std::string kSend =
    R"({"message":{"role":"user","messageId":"m","parts":[{"kind":"text","text":"hi"}]}})";

TEST(A2AServerFailures, AFailingStoreGivesInternalErrorsWithoutItsText) {
  rt::run([]() -> rt::Awaitable<bool> {
    auto store = std::make_shared<FailingStore>();
    auto handler = std::make_shared<DefaultRequestHandler>(std::make_shared<ScriptedAgent>(), store);
    auto executor = rt::current_executor();
    rt::HttpServer http(executor);
    // The server starts before its routes are added because the agent card holds the URL, and the
    // port is known only once start() returns.
    const std::string url = "http://127.0.0.1:" + std::to_string(http.start()) + "/";
    A2AApplication(scripted_card(url), handler).add_routes(http);

    A2AClient client(url);
    // Sent while the store still works: get, cancel and resubscribe below need the id of a task
    // that exists.
    SendMessageResponse before = co_await client.send_message(user_text("before"));
    const std::string task_id = std::get<Task>(before).id;

    store->failing = true;
    // The raw strings are cut around the id: for a task "t1" the params read {"id":"t1"}. The task
    // has already completed, so with a working store its cancel would be refused with -32002; here
    // the store's error has to come out instead.
    const std::vector<std::pair<const char*, std::string>> calls = {
        {"get", jsonrpc_request("tasks/get", R"({"id":")" + task_id + "\"}")},
        {"cancel", jsonrpc_request("tasks/cancel", R"({"id":")" + task_id + "\"}")},
        {"send", jsonrpc_request("message/send", kSend)},
        {"stream", jsonrpc_request("message/stream", kSend)},
        {"resubscribe", jsonrpc_request("tasks/resubscribe", R"({"id":")" + task_id + "\"}")},
    };
    for (const auto& [name, body] : calls) {
      std::string reply = co_await post_text(url, body);
      EXPECT_NE(reply.find("-32603"), std::string::npos) << name << ": " << reply;
      EXPECT_EQ(reply.find("secret"), std::string::npos) << name << ": " << reply;
    }

    // Once the store works again, so does the server, and the task stored before is intact.
    store->failing = false;
    TaskQueryParams query;
    query.id = task_id;
    GetTaskResponse got = co_await client.get_task(query);
    EXPECT_EQ(std::get<Task>(got).status.state, TaskState::completed);
    SendMessageResponse after = co_await client.send_message(user_text("after"));
    EXPECT_EQ(std::get<Task>(after).status.state, TaskState::completed);
    // The send and the stream that failed must not leave a run registered in the handler.
    EXPECT_EQ(handler->active_runs(), 0u);
    co_await http.stop(std::chrono::milliseconds(100));
    co_return true;
  }());
}

// An event JSON cannot write is never stored, whatever makes it so: the task ends with one final
// failed status that says why, the streamed reply ends with it, and the task stays readable.
TEST(A2AServerFailures, AnEventJsonCannotWriteFailsTheTaskWhichStaysReadable) {
  with_server([](ServedAgent& served) -> rt::Awaitable<void> {
    A2AClient client(served.url);
    struct Case {
      const char* input;
      const char* why;
    };
    // The word after the space picks the branch in put_unwritable; "depth" matches none by name
    // and takes the last one, 1000 nested lists. The first three fail at an artifact of a working
    // task, while "message" fails with the agent having put no task update at all.
    for (const Case& c : std::vector<Case>{{"unwritable nan", "Out of range float values"},
                                           {"unwritable text", "not valid UTF-8"},
                                           {"unwritable depth", "nested deeper than"},
                                           {"unwritable message", "not valid UTF-8"}}) {
      std::vector<std::string> seen;
      std::optional<TaskStatusUpdateEvent> last;
      rt::AsyncStream<SendStreamingMessageResponse> replies =
          client.send_message_streaming(user_text(c.input));
      while (std::optional<SendStreamingMessageResponse> reply = co_await replies.next()) {
        // An error reply is noted and skipped, since std::get<Event> would throw on it. As the
        // last reply it would still fail the seen.back() check.
        if (const auto* error = std::get_if<JsonRpcErrorResponse>(&*reply)) {
          seen.push_back("error " + std::to_string(error->error.code));
          continue;
        }
        const auto* status = std::get_if<TaskStatusUpdateEvent>(&std::get<Event>(*reply));
        seen.push_back(status ? std::string(rt::to_string(status->status.state)) +
                                    (status->final ? " final" : "")
                              : "other");
        // A copy, because status points into reply, which is gone at the next turn of the loop.
        if (status) last = *status;
      }
      // The ASSERT macros use a plain return, which a coroutine can't contain, so the case is
      // reported and skipped by hand. A set last also means seen isn't empty, which back() needs.
      if (!last) {
        ADD_FAILURE() << c.input << ": no status";
        continue;
      }
      EXPECT_EQ(seen.back(), "failed final") << c.input;
      // Together with the check above: one final failure and nothing after it, although the agent
      // goes on to put a completed update after its bad artifact.
      EXPECT_EQ(std::count(seen.begin(), seen.end(), "failed final"), 1) << c.input;
      // A status without a message gives an empty text, so the search for the reason fails the
      // test instead of dereferencing nothing.
      const auto why_of = [](const TaskStatus& status) {
        return status.message ? get_text_parts(status.message->parts).at(0) : std::string();
      };
      EXPECT_NE(why_of(last->status).find(c.why), std::string::npos)
          << c.input << ": " << why_of(last->status);

      TaskQueryParams query;
      query.id = last->task_id;
      GetTaskResponse got = co_await client.get_task(query);
      const Task* stored = std::get_if<Task>(&got);
      if (!stored) {
        ADD_FAILURE() << c.input << ": " << std::get<JsonRpcErrorResponse>(got).to_value().repr();
        continue;
      }
      EXPECT_EQ(stored->status.state, TaskState::failed) << c.input;
      // The reader of the stored task and the reader of the stream must be told the same reason.
      EXPECT_EQ(why_of(stored->status), why_of(last->status)) << c.input;

      // message/send answers with the failed task, not with an error.
      SendMessageResponse sent = co_await client.send_message(user_text(c.input));
      const Task* answered = std::get_if<Task>(&sent);
      EXPECT_TRUE(answered && answered->status.state == TaskState::failed)
          << c.input << ": "
          << (answered ? answered->to_value().repr()
                       : std::get<JsonRpcErrorResponse>(sent).to_value().repr());
    }
    EXPECT_EQ(served.handler->active_runs(), 0u);
  });
}

// The local addresses /proc/net/tcp lists as listening on this port ("0100007F" is 127.0.0.1).
std::vector<std::string> listening_addresses(std::uint16_t port) {
  std::vector<std::string> found;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    // A row starts like "0: 0100007F:1F90 00000000:0000 0A", which gives local "0100007F:1F90":
    // the address, then the port in hex, here 8080.
    fields >> slot >> local >> remote >> state;
    const std::size_t colon = local.find(':');
    // State 0A is a listening socket; without this test, established connections on the same port
    // would be counted too.
    if (state == "0A" && std::stoul(local.substr(colon + 1), nullptr, 16) == port)
      found.push_back(local.substr(0, colon));
  }
  return found;
}

TEST(A2AServerFailures, ListensOnLoopbackUnlessToldOtherwise) {
  with_server([](ServedAgent& served) -> rt::Awaitable<void> {
    // Comparing the whole list also rules out a second listener on the port; one bound to all
    // interfaces would show as "00000000".
    EXPECT_EQ(listening_addresses(served.port), std::vector<std::string>{"0100007F"});
    // Nothing is awaited here, so this is what makes the lambda a coroutine, as its return type
    // needs.
    co_return;
  });
}

}  // namespace
