// The JSON wire form of the protocol objects, checked against the protocol's own examples.
#include <functional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "platform/a2a/types/agent_card.hpp"
#include "platform/a2a/types/events.hpp"
#include "platform/a2a/types/params.hpp"
#include "platform/a2a/types/task.hpp"
#include "test_support.hpp"

namespace {

using namespace ornil::a2a;
using a2a_test::json;
namespace rt = ornil::rt;

// Reads JSON documents into the protocol's C++ types with from_value and writes them back with
// to_value, expecting the same document again. The exceptions are tested too: a missing protocol
// version, a missing kind and a missing final flag are filled in, so they appear in the output
// although the input lacked them. Optional fields that were absent stay absent, and fields the
// types do not know are carried through. The tests share no state; the larger ones are tables
// whose rows hold JSON text, with the row's label or text traced so that a failure names its row.
constexpr const char* kSampleCard = R"({
  "protocolVersion": "0.2.9",
  "name": "GeoSpatial Route Planner Agent",
  "description": "Provides advanced route planning.",
  "url": "https://georoute-agent.example.com/a2a/v1",
  "provider": {"organization": "Example Geo Services Inc.", "url": "https://www.examplegeoservices.com"},
  "iconUrl": "https://georoute-agent.example.com/icon.png",
  "version": "1.2.0",
  "documentationUrl": "https://docs.examplegeoservices.com/georoute-agent/api",
  "capabilities": {"streaming": true, "pushNotifications": true, "stateTransitionHistory": false},
  "securitySchemes": {
    "google": {"type": "openIdConnect",
               "openIdConnectUrl": "https://accounts.google.com/.well-known/openid-configuration"}
  },
  "security": [{"google": ["openid", "profile", "email"]}],
  "defaultInputModes": ["application/json", "text/plain"],
  "defaultOutputModes": ["application/json", "image/png"],
  "skills": [
    {
      "id": "route-optimizer-traffic",
      "name": "Traffic-Aware Route Optimizer",
      "description": "Calculates the optimal driving route.",
      "tags": ["maps", "routing", "navigation", "directions", "traffic"],
      "examples": ["Plan a route avoiding tolls.", "{\"origin\": {\"lat\": 37.422, \"lng\": -122.084}}"],
      "inputModes": ["application/json", "text/plain"],
      "outputModes": ["application/json", "application/vnd.geo+json", "text/html"]
    },
    {
      "id": "custom-map-generator",
      "name": "Personalized Map Generator",
      "description": "Creates custom map images.",
      "tags": ["maps", "customization"]
    }
  ],
  "supportsAuthenticatedExtendedCard": true
})";

TEST(AgentCardWireForm, ReadsTheProtocolSample) {
  AgentCard card = AgentCard::from_value(json(kSampleCard));
  EXPECT_EQ(card.name, "GeoSpatial Route Planner Agent");
  EXPECT_EQ(card.url, "https://georoute-agent.example.com/a2a/v1");
  EXPECT_EQ(card.protocol_version, "0.2.9");
  EXPECT_EQ(card.capabilities.streaming, true);
  // The sample says false here and the write-back at the end must still carry it, whereas
  // extensions, which the sample does not mention, must read as nullopt.
  EXPECT_EQ(card.capabilities.state_transition_history, false);
  EXPECT_EQ(card.capabilities.extensions, std::nullopt);
  // ASSERT ends the test here when the provider is missing, since the next line dereferences it;
  // the same holds for the other ASSERT_TRUE lines.
  ASSERT_TRUE(card.provider);
  EXPECT_EQ(card.provider->organization, "Example Geo Services Inc.");
  ASSERT_EQ(card.skills.size(), 2u);
  EXPECT_EQ(card.skills[0].tags.size(), 5u);
  ASSERT_TRUE(card.skills[0].examples);
  // This example is JSON text inside a JSON string: parsing the card removes the sample's
  // backslashes once, and the inner object stays a string instead of becoming a value.
  EXPECT_EQ((*card.skills[0].examples)[1], R"({"origin": {"lat": 37.422, "lng": -122.084}})");
  EXPECT_EQ(card.skills[1].examples, std::nullopt);
  ASSERT_TRUE(card.security_schemes);
  // The scheme's fields are looked up by their JSON key, so the name is the wire's "type" and not
  // a C++ member.
  EXPECT_EQ(card.security_schemes->at("google").get("type"), rt::Value("openIdConnect"));
  ASSERT_TRUE(card.security);
  EXPECT_EQ((*card.security)[0].at("google"), json(R"(["openid", "profile", "email"])"));
  EXPECT_EQ(card.supports_authenticated_extended_card, true);

  // Written back it is the same document, nothing added, nothing lost.
  EXPECT_EQ(card.to_value(), json(kSampleCard));
}

TEST(AgentCardWireForm, ProtocolVersionDefaultsAndUnknownFieldsSurvive) {
  rt::Value minimal = json(R"({
    "name": "echo", "description": "Echoes.", "url": "http://127.0.0.1:9999/", "version": "1.0",
    "capabilities": {}, "defaultInputModes": ["text"], "defaultOutputModes": ["text"], "skills": [],
    "signatures": [{"protected": "abc", "signature": "def"}]
  })");
  AgentCard card = AgentCard::from_value(minimal);
  // The input has no protocolVersion, so this value can come only from the default.
  EXPECT_EQ(card.protocol_version, PROTOCOL_VERSION);
  rt::Value written = card.to_value();
  // Pins the constant to its text, so changing PROTOCOL_VERSION fails this line until the literal
  // is changed with it.
  EXPECT_EQ(written.get("protocolVersion"), rt::Value("0.2.5"));
  // The signatures list must come back exactly as it was read, nested objects included.
  EXPECT_EQ(written.get("signatures"), minimal.get("signatures"));
  // An object that was given but empty is written as {}, while the provider, which was not given,
  // has no key at all.
  EXPECT_EQ(written.get("capabilities"), json("{}"));
  EXPECT_FALSE(written.contains("provider"));
  EXPECT_FALSE(written.contains("supportsAuthenticatedExtendedCard"));
}

// Each object read and written back must give the document it was read from, and again after a
// trip through JSON text.
template <class T>
rt::Value rewrite(const rt::Value& input) {
  T object = T::from_value(input);
  rt::Value written = object.to_value();
  // The second read starts from the written document turned into text and parsed again, so a value
  // that holds up in memory but not in JSON text shows as a difference.
  T again = T::from_value(rt::parse_json(rt::dump_json(written)));
  EXPECT_EQ(again, object);
  // The caller must compare this with its input. A field dropped by from_value would be missing
  // from both objects, so the equality check above would still pass; the comparison of documents
  // is what catches it.
  return written;
}

TEST(ProtocolObjectsWireForm, ExamplesRoundTrip) {
  struct Case {
    const char* label;
    // Each row binds rewrite to its own type; the common signature from value to value lets tasks,
    // send params and events share one table.
    std::function<rt::Value(const rt::Value&)> rewrite;
    const char* text;
  };
  // The messages and parts in these rows spell out kind, and the status update its final flag,
  // because both are written even when the input omits them; a row without them would differ from
  // its own output. Empty metadata objects and the null inside the data part's tags must come
  // through as well.
  const Case cases[] = {
      {"task with an artifact and history", rewrite<Task>, R"({
        "id": "363422be-b0f9-4692-a24d-278670e7c7f1",
        "contextId": "c295ea44-7543-4f78-b524-7a38915ad6e4",
        "status": {"state": "completed"},
        "artifacts": [{"artifactId": "9b6934dd-37e3-4eb1-8766-962efaab63a1", "name": "joke",
                       "parts": [{"kind": "text", "text": "Why did the chicken cross the road?"}]}],
        "history": [{"role": "user", "parts": [{"kind": "text", "text": "tell me a joke"}],
                     "messageId": "9229e770-767c-417b-a0b0-f0741243c589",
                     "taskId": "363422be-b0f9-4692-a24d-278670e7c7f1",
                     "contextId": "c295ea44-7543-4f78-b524-7a38915ad6e4", "kind": "message"}],
        "kind": "task",
        "metadata": {}
      })"},
      {"task with a file artifact by uri", rewrite<Task>, R"({
        "id": "43667960-d455-4453-b0cf-1bae4955270d",
        "contextId": "c295ea44-7543-4f78-b524-7a38915ad6e4",
        "status": {"state": "completed", "timestamp": "2024-03-15T12:05:00Z"},
        "artifacts": [{"artifactId": "9b6934dd", "name": "processed_image_with_faces.png",
                       "parts": [{"kind": "file", "file": {"name": "output.png", "mimeType": "image/png",
                                  "uri": "https://storage.example.com/processed/task-bbb/output.png?token=xyz"}}]}],
        "kind": "task"
      })"},
      {"task in input-required with a status message", rewrite<Task>, R"({
        "id": "t1", "contextId": "c1", "kind": "task",
        "status": {"state": "input-required", "timestamp": "2025-04-02T16:59:25.331844",
                   "message": {"role": "agent", "kind": "message", "messageId": "m2", "taskId": "t1",
                               "contextId": "c1", "parts": [{"kind": "text", "text": "Which city?"}]}}
      })"},
      {"send params with a file by bytes", rewrite<MessageSendParams>, R"({
        "message": {"role": "user", "kind": "message", "messageId": "6dbc13b5-bd57-4c2b-b503-24e381b6c8d6",
                    "parts": [{"kind": "text", "text": "Analyze this image and highlight any faces."},
                              {"kind": "file", "file": {"name": "input_image.png", "mimeType": "image/png",
                                                         "bytes": "iVBORw0KGgoAAAANSUhEUgAAAAUA"}}]}
      })"},
      {"send params with part metadata and configuration", rewrite<MessageSendParams>, R"({
        "message": {"role": "user", "kind": "message", "messageId": "85b26db5",
                    "parts": [{"kind": "text", "text": "Show me a list of my open IT tickets",
                               "metadata": {"mimeType": "application/json",
                                            "schema": {"type": "array", "items": {"type": "object"}}}},
                              {"kind": "data", "data": {"ticket": "REQ12312", "open": true, "tags": [1, null]}}],
                    "referenceTaskIds": ["t0"], "extensions": ["https://example.com/ext/v1"]},
        "configuration": {"acceptedOutputModes": ["application/json"], "historyLength": 3, "blocking": true,
                          "pushNotificationConfig": {"url": "https://client.example.com/hook", "token": "tok",
                                                     "authentication": {"schemes": ["Bearer"]}}},
        "metadata": {}
      })"},
      {"final status update", rewrite<TaskStatusUpdateEvent>, R"({
        "taskId": "225d6247-06ba-4cda-a08b-33ae35c8dcfa",
        "contextId": "05217e44-7e9f-473e-ab4f-2c2dde50a2b1",
        "status": {"state": "completed", "timestamp": "2025-04-02T16:59:35.331844"},
        "final": true,
        "kind": "status-update"
      })"},
      {"last artifact chunk", rewrite<TaskArtifactUpdateEvent>, R"({
        "taskId": "225d6247", "contextId": "05217e44",
        "artifact": {"artifactId": "9b6934dd", "parts": [{"kind": "text", "text": "<section 3...>"}],
                     "description": "Streaming response from the agent.", "metadata": {"n": 3}},
        "append": true, "lastChunk": true, "kind": "artifact-update", "metadata": {"time": 1.5}
      })"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    rt::Value input = json(c.text);
    // Compares whole documents, so a field that is lost, added or renamed fails here without a
    // check of its own.
    EXPECT_EQ(c.rewrite(input), input);
  }
}

TEST(ProtocolObjectsWireForm, KindMayBeLeftOutOnInputButIsAlwaysWritten) {
  // The protocol's own examples send messages without "kind" and parts as {"type": "text", ...}.
  Message message = Message::from_value(json(R"({
    "role": "user", "messageId": "m1",
    "parts": [{"type": "text", "text": "hello"}, {"file": {"uri": "file:///a.png"}}, {"data": {"a": 1}}]
  })"));
  // Stops on a wrong count, because the next lines index the parts.
  ASSERT_EQ(message.parts.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<TextPart>(message.parts[0].root));
  // This part and the next carry neither kind nor type, so the file or data field is all there is
  // to tell which alternative of the variant to build.
  EXPECT_TRUE(std::holds_alternative<FilePart>(message.parts[1].root));
  EXPECT_TRUE(std::holds_alternative<DataPart>(message.parts[2].root));
  // The first part's type key is not turned into kind: it comes back unchanged beside the kind
  // that was added, so the text part has both.
  EXPECT_EQ(message.to_value(), json(R"({
    "kind": "message", "role": "user", "messageId": "m1",
    "parts": [{"kind": "text", "text": "hello", "type": "text"}, {"kind": "file", "file": {"uri": "file:///a.png"}},
              {"kind": "data", "data": {"a": 1}}]
  })"));
}

TEST(ProtocolObjectsWireForm, OptionalFlagsAbsentUnlessSet) {
  struct Case {
    const char* label;
    const char* flags;  // spliced into an artifact update
    // nullopt stands for a key that is absent from the text, which is a different case from an
    // explicit false.
    std::optional<bool> append, last_chunk;
  };
  const Case cases[] = {
      {"neither said", "", std::nullopt, std::nullopt},
      {"append false said", R"(, "append": false)", false, std::nullopt},
      {"lastChunk false said", R"(, "lastChunk": false)", std::nullopt, false},
      {"both true", R"(, "append": true, "lastChunk": true)", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The flags text begins with a comma because it follows the artifact object directly, and the
    // closing brace is added after it. For the second row the text ends in "parts": []}, "append":
    // false}, which is a complete object.
    std::string text = std::string(R"({"kind": "artifact-update", "taskId": "t", "contextId": "c",
                                        "artifact": {"artifactId": "a", "parts": []})") +
                       c.flags + "}";
    TaskArtifactUpdateEvent event = TaskArtifactUpdateEvent::from_value(json(text));
    EXPECT_EQ(event.append, c.append);
    EXPECT_EQ(event.last_chunk, c.last_chunk);
    // An explicit false must be written again and an absent flag must stay out, so storing these
    // flags as a plain bool would break the first three rows.
    EXPECT_EQ(event.to_value(), json(text));
  }

  // "final" is written either way; a peer that leaves it out means false.
  TaskStatusUpdateEvent status = TaskStatusUpdateEvent::from_value(
      json(R"({"kind": "status-update", "taskId": "t", "contextId": "c", "status": {"state": "working"}})"));
  // The input has no final key, so false here is the default, and the next line shows that the
  // default is written out.
  EXPECT_FALSE(status.final);
  EXPECT_EQ(status.to_value().get("final"), rt::Value(false));

  // A default message writes only what it always has.
  EXPECT_EQ(Message().to_value(),
            json(R"({"kind": "message", "role": "user", "parts": [], "messageId": ""})"));
}

TEST(ProtocolObjectsWireForm, TaskStatesUseTheHyphenatedValues) {
  // The pairs are listed by hand, so a state added to TaskState is not covered until it gets a row
  // here. The two-word names show why the texts are needed: the enumerator input_required has an
  // underscore, its wire text input-required a hyphen.
  const std::pair<TaskState, const char*> states[] = {
      {TaskState::submitted, "submitted"},
      {TaskState::working, "working"},
      {TaskState::input_required, "input-required"},
      {TaskState::completed, "completed"},
      {TaskState::canceled, "canceled"},
      {TaskState::failed, "failed"},
      {TaskState::rejected, "rejected"},
      {TaskState::auth_required, "auth-required"},
      {TaskState::unknown, "unknown"},
  };
  for (const auto& [state, text] : states) {
    SCOPED_TRACE(text);
    TaskStatus status = TaskStatus::from_value(rt::Value(rt::Map{{"state", text}}));
    // Reading and writing are checked apart, since the same wrong mapping in both directions would
    // still give back the input text.
    EXPECT_EQ(status.state, state);
    EXPECT_EQ(status.to_value(), rt::Value(rt::Map{{"state", text}}));
  }
}

TEST(ProtocolObjectsWireForm, UnknownFieldsAreKept) {
  // Unknown fields sit at two levels here, x-note inside the status and x-vendor on the task
  // itself.
  rt::Value input =
      json(R"({"kind": "task", "id": "t", "contextId": "c", "status": {"state": "working", "x-note": 1},
                             "x-vendor": {"a": [1, 2]}})");
  Task task = Task::from_value(input);
  // Only the task's own unknown field is looked up through extras; the one inside the status is
  // covered by the comparison of the whole document below.
  EXPECT_EQ(task.extras().get("x-vendor"), json(R"({"a": [1, 2]})"));
  EXPECT_EQ(task.to_value(), input);
}

TEST(EventUnion, PicksTheKindFromTheDiscriminator) {
  struct Case {
    const char* text;
    // Position of the expected type among Event's alternatives: 0 message, 1 task, 2 status
    // update, 3 artifact update. Reordering the alternatives changes these numbers.
    size_t index;
  };
  const Case cases[] = {
      {R"({"kind": "message", "role": "agent", "messageId": "m", "parts": [{"kind": "text", "text": "hi"}]})",
       0},
      {R"({"kind": "task", "id": "t", "contextId": "c", "status": {"state": "submitted"}})", 1},
      {R"({"kind": "status-update", "taskId": "t", "contextId": "c", "status": {"state": "working"}, "final": false})",
       2},
      {R"({"kind": "artifact-update", "taskId": "t", "contextId": "c", "artifact": {"artifactId": "a", "parts": []}})",
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Event event = event_from_value(json(c.text));
    EXPECT_EQ(event.index(), c.index);
    // The status update row has to say "final": false because that flag is written either way,
    // while the artifact update row can leave out append and lastChunk, which are written only
    // when set.
    EXPECT_EQ(event_to_value(event), json(c.text));
  }
}

}  // namespace
