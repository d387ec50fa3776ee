/*
 * Checks the Value form of chat messages, the map that a message is written to and read back from.
 * The type tag in the form selects which kind of message is built, and the other fields are then
 * read for that kind. Tests cover the round trip for several kinds, the independence of form and
 * message in both directions, fields that may be left out, and the exact errors for malformed
 * input. Key lists are compared apart from the Values, since comparing maps ignores their order.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/chat/messages.hpp"
#include "runtime/value/errors.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
using lc::MessagePtr;

// Computes the total from the two counts, so usage(10, 5) has a total of 15, and leaves both
// detail maps absent.
lc::UsageMetadata usage(int64_t in, int64_t out) { return {in, out, in + out, {}, {}}; }

std::vector<std::string> keys_of(const rt::Value& form) { return form.as_map().keys(); }

// The message is made by a function, so each one is built inside the loop, under the trace of its
// own case.
struct RoundTripCase {
  const char* label;
  std::function<MessagePtr()> make;
  std::vector<std::string> keys;  // the form's fields, in order
};

// Writes each message, reads the form back, and writes the result again. The second form must
// match the first in content and in key order.
TEST(MessageValueForm, RoundTripsKeepKindFieldsAndOrder) {
  // The four fields common to the kinds tested here come after the kind's own fields, and they are
  // present in the form even when the message leaves them unset.
  const std::vector<std::string> tail = {"id", "name", "additional_kwargs", "response_metadata"};
  // Takes the head by value, so the common names are appended to a copy made for that case.
  auto with_tail = [&](std::vector<std::string> head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const RoundTripCase cases[] = {
      {"system", [] { return std::make_shared<lc::SystemMessage>("be brief"); },
       with_tail({"type", "content"})},
      {"human with parts, id and name",
       [] {
         auto m = std::make_shared<lc::HumanMessage>(
             rt::List{rt::Value::map({{"type", "text"}, {"text", "look"}}),
                      rt::Value::map({{"type", "image_url"}, {"image_url", "http://x/a.png"}})});
         m->id = "h1";
         m->name = "ana";
         m->additional_kwargs.set("lang", "en");
         return m;
       },
       with_tail({"type", "content"})},
      {"ai with calls, usage and finish reason",
       [] {
         auto m = std::make_shared<lc::AIMessage>(
             "checking", std::vector<lc::ToolCall>{{"c1", "search", rt::Map{{"q", "weather"}, {"n", 3}}},
                                                   {std::nullopt, "clock", rt::Map{}}});
         // Adds input details to the plain counts, so a nested optional map goes through the round
         // trip as well.
         lc::UsageMetadata u = usage(10, 5);
         u.input_token_details = rt::Map{{"cache_read", 4}};
         m->usage_metadata = u;
         m->response_metadata.set("finish_reason", "tool_calls");
         m->id = "a1";
         return m;
       },
       with_tail({"type", "content", "tool_calls", "usage_metadata"})},
      {"ai chunk with tool call chunks",
       [] {
         auto m = std::make_shared<lc::AIMessageChunk>("par");
         // Two pieces with the same index 0, as when a call arrives in parts: the second has no id
         // or name, and its text continues the first, {"q": and then 1}. The form keeps them as
         // two separate items.
         m->tool_call_chunks = {{"c1", "search", "{\"q\":", 0}, {std::nullopt, std::nullopt, "1}", 0}};
         m->usage_metadata = usage(1, 2);
         return m;
       },
       with_tail({"type", "content", "tool_calls", "usage_metadata", "tool_call_chunks"})},
      {"tool with the call record and step links",
       [] {
         auto m = std::make_shared<lc::ToolMessage>("42", "c1");
         m->name = "calc";
         m->response_metadata.set("previous_step_ids", rt::Value::list({"s1", 2}));
         m->response_metadata.set("hitl", rt::Value::map({{"required", true}, {"decision", "approved"}}));
         // Extras are written at the top level of the form, next to the message's own fields. The
         // name tool_calls is allowed here because a ToolMessage has no field of that name.
         m->extras.set(
             "tool_calls",
             rt::Value::map(
                 {{"name", "calc"}, {"args", rt::Value::map({{"x", 6}})}, {"output", "42"}, {"time", 0.25}}));
         m->extras.set("artifact_note", "kept too");
         return m;
       },
       [&] {
         // Extras follow the common fields, in the order they were set. The lambda is called on
         // the spot, since the list needs more than with_tail can add.
         auto keys = with_tail({"type", "content", "tool_call_id"});
         keys.push_back("tool_calls");
         keys.push_back("artifact_note");
         return keys;
       }()},
      {"chat with a free role", [] { return std::make_shared<lc::ChatMessage>("hmm", "critic"); },
       with_tail({"type", "content", "role"})},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.label);
    MessagePtr original = c.make();
    rt::Value form = original->to_value();
    // Ties the tag in the form to the message's type, which reading depends on to choose the kind.
    EXPECT_EQ(form.get("type"), rt::Value(lc::message_type_tag(original->type())));
    EXPECT_EQ(keys_of(form), c.keys);

    MessagePtr back = lc::message_from_value(form);
    // The kind is checked on its own first, so a message read back as another kind is reported by
    // name.
    EXPECT_EQ(back->type_name(), original->type_name());
    EXPECT_TRUE(back->equals(*original)) << back->repr() << "\n" << original->repr();
    EXPECT_EQ(back->to_value(), form);
    // The check above would pass with the keys in a different order, so the order of the second
    // form is compared here.
    EXPECT_EQ(keys_of(back->to_value()), c.keys);
  }
}

// Copies must be deep, so the test changes nested maps rather than top-level entries; a shallow
// copy would pass a check on the outer map alone.
TEST(MessageValueForm, FormsAreIndependentOfTheMessage) {
  auto m = std::make_shared<lc::HumanMessage>(rt::List{rt::Value::map({{"type", "text"}, {"text", "a"}})});
  m->response_metadata.set("nested", rt::Value::map({{"k", 1}}));
  rt::Value form = m->to_value();
  // Both the metadata and a content part are changed after the form was taken, and the form must
  // still show the old 1 and "a".
  m->response_metadata.at("nested").as_map().set("k", 2);
  m->content.parts()[0].as_map().set("text", "changed");
  EXPECT_EQ(form.at("response_metadata").at("nested").get("k"), rt::Value(1));
  EXPECT_EQ(form.at("content").as_list()[0].get("text"), rt::Value("a"));

  // Reading a form copies it too: changing the form afterwards leaves the message alone.
  MessagePtr back = lc::message_from_value(form);
  form.at("response_metadata").at("nested").as_map().set("k", 3);
  EXPECT_EQ(back->response_metadata.at("nested").get("k"), rt::Value(1));
}

// Sets the least a form may hold: a type and the content are enough for an AI message, and the
// other fields read as empty or absent.
TEST(MessageValueForm, OptionalFieldsMayBeLeftOut) {
  MessagePtr ai = lc::message_from_value(rt::Value::map({{"type", "ai"}, {"content", "hi"}}));
  // The cast gives null if the tag "ai" produced another kind, and the ASSERT then stops the test
  // before the pointer is used.
  auto as_ai = std::dynamic_pointer_cast<lc::AIMessage>(ai);
  ASSERT_TRUE(as_ai);
  EXPECT_TRUE(as_ai->tool_calls.empty());
  EXPECT_FALSE(as_ai->usage_metadata);
  EXPECT_FALSE(as_ai->id);
  EXPECT_TRUE(as_ai->response_metadata.empty());

  // Null is accepted where a field is optional.
  MessagePtr human = lc::message_from_value(
      rt::Value::map({{"type", "human"}, {"content", "x"}, {"id", nullptr}, {"name", nullptr}}));
  EXPECT_FALSE(human->id);
  EXPECT_FALSE(human->name);

  // A tool call's "type" tag may be left out; a missing id reads as none.
  MessagePtr with_call = lc::message_from_value(rt::Value::map(
      {{"type", "ai"},
       {"content", ""},
       {"tool_calls", rt::Value::list({rt::Value::map({{"name", "f"}, {"args", rt::Value::map({})}})})}}));
  // The reference points into the message itself, which with_call keeps alive after the temporary
  // pointer from the cast is gone.
  const auto& calls = std::dynamic_pointer_cast<lc::AIMessage>(with_call)->tool_calls;
  // Must stop the test on a wrong size, because the next line indexes the first call.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (lc::ToolCall{std::nullopt, "f", {}}));
}

// Extras share the top level of the form with the real fields, so an extra called content would
// compete with the message's own content for one key.
TEST(MessageValueForm, ToolMessageExtraNamedLikeAFieldIsRefused) {
  lc::ToolMessage m("x", "c1");
  // Setting the extra succeeds; the clash is detected when the form is written.
  m.extras.set("content", "shadow");
  try {
    m.to_value();
    FAIL() << "wrote a clashing extra";
  } catch (const rt::ValueError& e) {
    EXPECT_STREQ(e.what(), "ToolMessage extra field 'content' has the name of a message field");
  }
}

// Tells which of the two exception types a bad form should raise.
enum class Raises { Type, Value };

// The message is compared in full, so a change to the wording of an error needs a matching change
// in the table.
struct BadCase {
  const char* label;
  rt::Value form;
  Raises raises;
  const char* message;
};

TEST(MessageValueForm, BadInputRaisesNamingKindAndField) {
  // Gives the nested literals below a fixed parameter type, which keeps the table short.
  auto map = [](std::initializer_list<std::pair<std::string, rt::Value>> entries) {
    return rt::Value::map(entries);
  };
  // Wraps one call in an otherwise valid AI message, so the call is the sole cause of the error.
  auto ai_with_calls = [&](rt::Value call) {
    return map({{"type", "ai"}, {"content", ""}, {"tool_calls", rt::Value::list({call})}});
  };
  // The table follows one rule: a value of the wrong kind raises a TypeError, while a missing
  // field, an unknown field or a wrong tag raises a ValueError. For tool_call_id that means
  // leaving it out is a ValueError, but giving null is a TypeError. Errors inside a nested part
  // are prefixed with the path to it, such as "AIMessage field 'tool_calls' item 0:", and a bool
  // does not count as an int.
  const BadCase cases[] = {
      {"not a map", rt::Value("human"), Raises::Type, "message Value form must be a dict, got str"},
      {"no type", map({{"content", "x"}}), Raises::Value, "message Value form is missing the field 'type'"},
      {"type not text", map({{"type", 3}, {"content", "x"}}), Raises::Type,
       "message field 'type' must be str, got int"},
      {"unknown type", map({{"type", "robot"}, {"content", "x"}}), Raises::Value,
       "unknown message type 'robot'"},
      {"no content", map({{"type", "human"}}), Raises::Value, "HumanMessage is missing the field 'content'"},
      {"content not text or list", map({{"type", "system"}, {"content", 5}}), Raises::Type,
       "SystemMessage field 'content': message content must be a str or list, got int"},
      {"bad content part", map({{"type", "human"}, {"content", rt::Value::list({nullptr})}}), Raises::Type,
       "HumanMessage field 'content': content part 0 must be a str or dict, got NoneType"},
      {"unexpected field", map({{"type", "human"}, {"content", "x"}, {"tool_call_id", "c"}}), Raises::Value,
       "HumanMessage has no field 'tool_call_id'"},
      {"id not text", map({{"type", "ai"}, {"content", "x"}, {"id", 7}}), Raises::Type,
       "AIMessage field 'id' must be str or None, got int"},
      {"metadata not a map",
       map({{"type", "ai"}, {"content", "x"}, {"response_metadata", rt::Value::list({})}}), Raises::Type,
       "AIMessage field 'response_metadata' must be dict, got list"},
      {"tool calls not a list", map({{"type", "ai"}, {"content", "x"}, {"tool_calls", rt::Value::map({})}}),
       Raises::Type, "AIMessage field 'tool_calls' must be list, got dict"},
      {"tool call without name", ai_with_calls(map({{"id", "c"}, {"args", rt::Value::map({})}})),
       Raises::Value, "AIMessage field 'tool_calls' item 0: ToolCall is missing the field 'name'"},
      {"tool call args not a map", ai_with_calls(map({{"name", "f"}, {"args", "{}"}})), Raises::Type,
       "AIMessage field 'tool_calls' item 0: ToolCall field 'args' must be dict, got str"},
      {"tool call wrong tag",
       ai_with_calls(map({{"name", "f"}, {"args", rt::Value::map({})}, {"type", "tool_call_chunk"}})),
       Raises::Value,
       "AIMessage field 'tool_calls' item 0: ToolCall field 'type' must be 'tool_call', got "
       "'tool_call_chunk'"},
      {"tool call extra key",
       ai_with_calls(map({{"name", "f"}, {"args", rt::Value::map({})}, {"output", 1}})), Raises::Value,
       "AIMessage field 'tool_calls' item 0: ToolCall has no field 'output'"},
      {"usage missing a count",
       map({{"type", "ai"},
            {"content", ""},
            {"usage_metadata", map({{"input_tokens", 1}, {"output_tokens", 2}})}}),
       Raises::Value, "AIMessage field 'usage_metadata': UsageMetadata is missing the field 'total_tokens'"},
      {"usage count is a bool",
       map({{"type", "ai"},
            {"content", ""},
            {"usage_metadata", map({{"input_tokens", true}, {"output_tokens", 2}, {"total_tokens", 3}})}}),
       Raises::Type,
       "AIMessage field 'usage_metadata': UsageMetadata field 'input_tokens' must be int, got bool"},
      {"usage detail not an int",
       map({{"type", "ai"},
            {"content", ""},
            {"usage_metadata", map({{"input_tokens", 1},
                                    {"output_tokens", 2},
                                    {"total_tokens", 3},
                                    {"output_token_details", map({{"reasoning", "many"}})}})}}),
       Raises::Type,
       "AIMessage field 'usage_metadata': UsageMetadata field 'output_token_details' entry 'reasoning' "
       "must be int, got str"},
      {"tool call chunk index not an int",
       map({{"type", "ai_chunk"},
            {"content", ""},
            {"tool_call_chunks", rt::Value::list({map({{"args", "{"}, {"index", "0"}})})}}),
       Raises::Type,
       "AIMessageChunk field 'tool_call_chunks' item 0: ToolCallChunk field 'index' must be int or None, "
       "got str"},
      {"tool message without call id", map({{"type", "tool"}, {"content", "x"}}), Raises::Value,
       "ToolMessage is missing the field 'tool_call_id'"},
      {"tool call id not text", map({{"type", "tool"}, {"content", "x"}, {"tool_call_id", nullptr}}),
       Raises::Type, "ToolMessage field 'tool_call_id' must be str, got NoneType"},
      {"chat message without role", map({{"type", "chat"}, {"content", "x"}}), Raises::Value,
       "ChatMessage is missing the field 'role'"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      lc::message_from_value(c.form);
      // Prints the form that was wrongly accepted, and lets the remaining cases run.
      ADD_FAILURE() << "accepted " << c.form.repr();
    } catch (const rt::TypeError& e) {
      // Each handler first checks that its own type was the expected one, so the right text under
      // the wrong exception type still fails.
      EXPECT_EQ(c.raises, Raises::Type) << e.what();
      EXPECT_STREQ(e.what(), c.message);
    } catch (const rt::ValueError& e) {
      EXPECT_EQ(c.raises, Raises::Value) << e.what();
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
