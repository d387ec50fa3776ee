// Protocol objects that do not validate: each refusal names the field at fault.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/a2a/types/agent_card.hpp"
#include "platform/a2a/types/events.hpp"
#include "platform/a2a/types/params.hpp"
#include "platform/a2a/types/task.hpp"
#include "test_support.hpp"

namespace {

using namespace ornil::a2a;
using a2a_test::expect_field_error;
using a2a_test::json;
namespace rt = ornil::rt;

// Turns the static from_value of a type into a plain callable, so that rows about different types
// fit in one table. The value read is dropped: these tests care only about what is thrown.
template <class T>
std::function<void(const rt::Value&)> reader() {
  return [](const rt::Value& v) { T::from_value(v); };
}

// Feeds each row's JSON to its reader and checks where the error points and what it says. Rows are
// meant to hold a single fault, so a new one should be valid apart from the field it is about.
TEST(BadInput, RefusedWithTheFieldNamed) {
  struct Case {
    const char* label;
    std::function<void(const rt::Value&)> read;
    const char* text;
    // Path to the field, joined with dots, with list positions counted from 0: "parts.1" is the
    // second part. Empty means the value handed to the reader is itself at fault. A path can also
    // hold the name of the alternative that was tried, as in "parts.0.file.FileWithUri.uri", which
    // is not a key of the JSON.
    const char* loc;
    const char* msg;
  };
  // Shared by the many rows about messages; each row keeps its own copy of the callable.
  const auto message = reader<Message>();
  // The event rows use the free function event_from_value, which needs "kind" to choose a type, so
  // a missing or unknown kind is reported on the whole event with an empty path. The same fault
  // inside a message is reported at the part, as "parts.0". Once the kind is known, errors carry
  // the path within the chosen type: the "task" event without a status gives "status".
  const Case cases[] = {
      {"not an object", message, R"(["role"])", "", "valid dictionary"},
      {"message without messageId", message, R"({"role": "user", "parts": []})", "messageId",
       "Field required"},
      {"message of another kind", message,
       R"({"kind": "task", "role": "user", "parts": [], "messageId": "m"})", "kind",
       "kind should be 'message'"},
      {"unknown role", message, R"({"role": "system", "parts": [], "messageId": "m"})", "role",
       "Input should be 'agent' or 'user'"},
      {"parts not a list", message, R"({"role": "user", "parts": {"kind": "text"}, "messageId": "m"})",
       "parts", "valid list"},
      {"unknown part kind", message,
       R"({"role": "user", "messageId": "m", "parts": [{"kind": "image", "text": "x"}]})", "parts.0",
       "Input tag 'image' found using 'kind'"},
      {"part with no kind and no content", message,
       R"({"role": "user", "messageId": "m", "parts": [{"kind": "text", "text": "ok"}, {"metadata": {}}]})",
       "parts.1", "Unable to extract tag using discriminator 'kind'"},
      {"kind not a text", message,
       R"({"role": "user", "messageId": "m", "parts": [{"kind": 1, "text": "x"}]})", "parts.0.kind",
       "valid string"},
      {"part not an object", message, R"({"role": "user", "messageId": "m", "parts": ["hello"]})", "parts.0",
       "valid dictionary"},
      {"kind says text, content is data", message,
       R"({"role": "user", "messageId": "m", "parts": [{"kind": "text", "data": {}}]})", "parts.0.text",
       "Field required"},
      {"text not a text", message,
       R"({"role": "user", "messageId": "m", "parts": [{"kind": "text", "text": 5}]})", "parts.0.text",
       "valid string"},
      {"file with bytes and uri", message,
       R"({"role": "user", "messageId": "m", "parts": [{"kind": "file", "file": {"bytes": "AA==", "uri": "u"}}]})",
       "parts.0.file", "either bytes or uri, not both"},
      {"file with neither bytes nor uri", message,
       R"({"role": "user", "messageId": "m", "parts": [{"kind": "file", "file": {"name": "a.png"}}]})",
       "parts.0.file.FileWithUri.uri", "Field required"},
      {"data part holding a list", message,
       R"({"role": "user", "messageId": "m", "parts": [{"kind": "data", "data": [1, 2]}]})", "parts.0.data",
       "valid dictionary"},
      {"metadata not an object", message,
       R"({"role": "user", "messageId": "m", "parts": [], "metadata": "x"})", "metadata", "valid dictionary"},
      {"unknown task state", reader<Task>(), R"({"id": "t", "contextId": "c", "status": {"state": "done"}})",
       "status.state", "'submitted', 'working', 'input-required'"},
      {"underscored task state", reader<TaskStatus>(), R"({"state": "input_required"})", "state",
       "Input should be"},
      {"task without contextId", reader<Task>(), R"({"id": "t", "status": {"state": "working"}})",
       "contextId", "Field required"},
      {"bad message in task history", reader<Task>(),
       R"({"id": "t", "contextId": "c", "status": {"state": "working"}, "history": [{"role": "user", "parts": []}]})",
       "history.0.messageId", "Field required"},
      {"status update of another kind", reader<TaskStatusUpdateEvent>(),
       R"({"kind": "artifact-update", "taskId": "t", "contextId": "c", "status": {"state": "working"}, "final": true})",
       "kind", "kind should be 'status-update'"},
      {"final not a boolean", reader<TaskStatusUpdateEvent>(),
       R"({"taskId": "t", "contextId": "c", "status": {"state": "working"}, "final": "maybe"})", "final",
       "valid boolean"},
      {"artifact update without artifact", reader<TaskArtifactUpdateEvent>(),
       R"({"taskId": "t", "contextId": "c"})", "artifact", "Field required"},
      {"artifact without parts", reader<Artifact>(), R"({"artifactId": "a"})", "parts", "Field required"},
      {"card without skills", reader<AgentCard>(),
       R"({"name": "n", "description": "d", "url": "u", "version": "1", "capabilities": {},
           "defaultInputModes": [], "defaultOutputModes": []})",
       "skills", "Field required"},
      {"skill without tags", reader<AgentCard>(),
       R"({"name": "n", "description": "d", "url": "u", "version": "1", "capabilities": {},
           "defaultInputModes": [], "defaultOutputModes": [], "skills": [{"id": "s", "name": "s", "description": "d"}]})",
       "skills.0.tags", "Field required"},
      {"streaming not a boolean", reader<AgentCapabilities>(), R"({"streaming": "sometimes"})", "streaming",
       "valid boolean"},
      {"send params without message", reader<MessageSendParams>(), R"({"metadata": {}})", "message",
       "Field required"},
      {"history length not an integer", reader<TaskQueryParams>(), R"({"id": "t", "historyLength": 1.5})",
       "historyLength", "fractional part"},
      {"event without kind", event_from_value,
       R"({"taskId": "t", "contextId": "c", "status": {"state": "working"}, "final": true})", "",
       "Unable to extract tag using discriminator 'kind'"},
      {"event of unknown kind", event_from_value, R"({"kind": "heartbeat"})", "",
       "Input tag 'heartbeat' found using 'kind'"},
      {"event that is not an object", event_from_value, R"("task")", "", "valid dictionary"},
      {"event with a bad body", event_from_value, R"({"kind": "task", "id": "t", "contextId": "c"})",
       "status", "Field required"},
  };
  for (const Case& c : cases) {
    // Puts the row's label on failures, which would otherwise all point at the same line of this
    // loop.
    SCOPED_TRACE(c.label);
    // Parsed outside the checked call, so that a mistake in a row's JSON text is not taken for the
    // refusal under test.
    rt::Value input = json(c.text);
    expect_field_error([&] { c.read(input); }, c.loc, c.msg);
  }
}

// Reading goes on after the first bad field and raises one error holding the whole list, so a
// caller can mend an object in one go.
TEST(BadInput, EveryFailedFieldIsListed) {
  try {
    // Four faults at two depths: an unknown role, a text part without text, a data part without
    // data, and no messageId. The absent "kind" of the message is not among the errors expected
    // below, unlike for event_from_value, which cannot do without it.
    Message::from_value(json(R"({"role": "robot", "parts": [{"kind": "text"}, {"kind": "data"}]})"));
    // Reached only when from_value returns normally; without it, a reader that accepted this
    // object would let the test pass with nothing checked.
    FAIL() << "no validation error";
  } catch (const rt::ValidationError& e) {
    std::vector<std::string> locs;
    for (const rt::FieldError& error : e.errors()) locs.push_back(a2a_test::joined_loc(error));
    // Compares order as well as content: the errors inside the parts stand between those of role
    // and messageId, and each part's error carries that part's index.
    EXPECT_EQ(locs, (std::vector<std::string>{"role", "parts.0.text", "parts.1.data", "messageId"}));
    // The title names the type that was asked for, even though two of the errors come from parts
    // nested in it.
    EXPECT_EQ(e.title(), "Message");
  }
}

}  // namespace
