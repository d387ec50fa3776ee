/*
 * Checks message objects built by hand: their kinds, content forms, metadata changes, equality and
 * repr, with no model or event loop involved. Messages are held by shared pointer, and an
 * rt::Value holding one refers to the same object, so a change made through either holder shows in
 * both. Several tests walk a table of cases and name the failing row through SCOPED_TRACE. The
 * expected strings are exact, so a change of wording or field order in the message types fails
 * here.
 */
#include "platform/chat/messages.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "runtime/value/errors.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
using lc::MessagePtr;

// One row per message kind. The flags follow the order of the kind checks in the loop, and more
// than one may be true: a chunk sets both ai and ai_chunk.
struct KindCase {
  const char* label;
  std::function<MessagePtr()> make;
  const char* type_name;
  bool system, human, ai, ai_chunk, tool, chat;
};

TEST(MessageKinds, KindTestsCountSubclasses) {
  // A specialised tool message, as a layer above may define one.
  struct ErrorToolMessage : lc::ToolMessage {
    using ToolMessage::ToolMessage;
  };
  // The subclass row expects "ToolMessage" as its type name because ErrorToolMessage only inherits
  // constructors and overrides nothing. The kind test must still count it as a tool message.
  const KindCase cases[] = {
      {"system", [] { return std::make_shared<lc::SystemMessage>("be brief"); }, "SystemMessage", true, false,
       false, false, false, false},
      {"human", [] { return std::make_shared<lc::HumanMessage>("hi"); }, "HumanMessage", false, true, false,
       false, false, false},
      {"ai", [] { return std::make_shared<lc::AIMessage>("hello"); }, "AIMessage", false, false, true, false,
       false, false},
      {"ai chunk", [] { return std::make_shared<lc::AIMessageChunk>("hel"); }, "AIMessageChunk", false, false,
       true, true, false, false},
      {"tool", [] { return std::make_shared<lc::ToolMessage>("42", "call_1"); }, "ToolMessage", false, false,
       false, false, true, false},
      {"tool subclass", [] { return std::make_shared<ErrorToolMessage>("boom", "call_2"); }, "ToolMessage",
       false, false, false, false, true, false},
      {"chat", [] { return std::make_shared<lc::ChatMessage>("note", "critic"); }, "ChatMessage", false,
       false, false, false, false, true},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.label);
    MessagePtr m = c.make();
    EXPECT_EQ(m->type_name(), c.type_name);
    EXPECT_EQ(lc::is_system_message(*m), c.system);
    EXPECT_EQ(lc::is_human_message(*m), c.human);
    EXPECT_EQ(lc::is_ai_message(*m), c.ai);
    EXPECT_EQ(lc::is_ai_message_chunk(*m), c.ai_chunk);
    EXPECT_EQ(lc::is_tool_message(*m), c.tool);
    EXPECT_EQ(lc::is_chat_message(*m), c.chat);

    // Graph state keeps messages as Values; the same kind test works through object_as.
    rt::Value held(m);
    EXPECT_EQ(held.type_name(), c.type_name);
    // Compares pointers, so the Value has to hand back the same object and not an equal copy.
    EXPECT_EQ(held.object_as<lc::BaseMessage>(), m);
    // object_as gives null for a message of another kind, and a chunk is found as an AIMessage
    // because it derives from it.
    EXPECT_EQ(held.object_as<lc::AIMessage>() != nullptr, c.ai);
    EXPECT_EQ(held.object_as<lc::ToolMessage>() != nullptr, c.tool);
  }
}

TEST(MessageContent, TextAndEmptiness) {
  struct Case {
    const char* label;
    lc::MessageContent content;
    std::string text;
    bool empty;
  };
  // Emptiness is judged by what is stored, not by the text: a list with just an image part has the
  // text "" but is not empty. In the mixed row the image is skipped, and "Hel", the bare string
  // "lo" and "!" join to "Hello!".
  const Case cases[] = {
      {"plain text", "hello", "hello", false},
      {"empty text", "", "", true},
      {"empty parts", rt::List{}, "", true},
      {"text parts joined, other parts skipped",
       rt::List{rt::Value::map({{"type", "text"}, {"text", "Hel"}}),
                rt::Value::map({{"type", "image_url"}, {"image_url", "http://x/a.png"}}), rt::Value("lo"),
                rt::Value::map({{"type", "text"}, {"text", "!"}})},
       "Hello!", false},
      {"only non-text parts", rt::List{rt::Value::map({{"type", "image_url"}})}, "", false},
      {"text part without text", rt::List{rt::Value::map({{"type", "text"}})}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.content.text(), c.text);
    EXPECT_EQ(c.content.empty(), c.empty);
    // A message built from the same content must give the same text, so both levels follow one
    // rule.
    lc::HumanMessage m(c.content);
    EXPECT_EQ(m.text(), c.text);
  }
}

TEST(MessageContent, RefusesPartsThatAreNeitherTextNorMaps) {
  try {
    // The check happens on construction, so content with a bad part never comes into being. Parts
    // are counted from zero: "ok" is part 0 and the integer is part 1, the one the error names.
    lc::MessageContent content(rt::List{rt::Value("ok"), rt::Value(3)});
    FAIL() << "accepted an int part";
  } catch (const rt::TypeError& e) {
    EXPECT_STREQ(e.what(), "content part 1 must be a str or dict, got int");
  }
}

TEST(MessageContent, KindAccessorsRefuseTheOtherForm) {
  lc::MessageContent text("hi");
  // A list with one bare string stays a list of one part and is not folded into text, so as_text()
  // on it throws instead of converting.
  lc::MessageContent parts(rt::List{rt::Value("hi")});
  EXPECT_TRUE(text.is_text());
  EXPECT_TRUE(parts.is_parts());
  EXPECT_THROW(text.parts(), rt::TypeError);
  EXPECT_THROW(parts.as_text(), rt::TypeError);
  EXPECT_EQ(parts.parts().size(), 1u);
}

TEST(Messages, ResponseMetadataChangesInPlaceAndByReplacement) {
  auto tool = std::make_shared<lc::ToolMessage>("done", "call_1");
  // The Value shares the message with the pointer, so the entry set through it below must show up
  // in tool->response_metadata.
  rt::Value held(tool);
  // In place, as the tool node adds the usage of the call.
  held.object_as<lc::ToolMessage>()->response_metadata.set("usage_metadata", 3);
  // Replaced by a changed copy, as the approval tag is added; other entries stay.
  rt::Map copy = tool->response_metadata;
  // Works on a copy and assigns it back whole. Because the copy was taken after the first entry
  // was set, both keys survive, in the order they were added.
  copy.set("hitl", rt::Value::map({{"required", true}}));
  tool->response_metadata = copy;
  EXPECT_EQ(tool->response_metadata.keys(), (std::vector<std::string>{"usage_metadata", "hitl"}));

  // An id given later, as the conversation's keeper does for messages without one.
  auto human = std::make_shared<lc::HumanMessage>("hi");
  // A new message has no id until someone assigns one; to_value() then reads the field as it
  // stands at that moment.
  EXPECT_FALSE(human->id);
  human->id = "m-1";
  EXPECT_EQ(human->to_value().get("id"), rt::Value("m-1"));
}

TEST(Messages, EqualityIsKindAndFields) {
  lc::AIMessage a("hi");
  lc::AIMessage b("hi");
  lc::AIMessageChunk chunk("hi");
  lc::HumanMessage human("hi");
  EXPECT_TRUE(a.equals(b));
  // A chunk passes is_ai_message, yet it does not equal an AIMessage with the same text: equality
  // wants the same kind, not a related one.
  EXPECT_FALSE(a.equals(chunk));
  EXPECT_FALSE(a.equals(human));
  // One extra metadata entry is enough to make two otherwise equal messages differ.
  b.response_metadata.set("finish_reason", "stop");
  EXPECT_FALSE(a.equals(b));
  // Values holding messages compare through the same test.
  EXPECT_EQ(rt::Value(std::make_shared<lc::AIMessage>("x")), rt::Value(std::make_shared<lc::AIMessage>("x")));
}

TEST(Messages, ReprShowsTheFieldsThatAreSet) {
  struct Case {
    const char* label;
    std::function<MessagePtr()> make;
    const char* repr;
  };
  // Content is printed even when empty, while other fields appear only once set. A tool call gains
  // a 'type' entry that its initializer does not give, and extras print under their own key after
  // the regular fields, as tool_calls does in the last row.
  const Case cases[] = {
      {"bare human", [] { return std::make_shared<lc::HumanMessage>("hi"); }, "HumanMessage(content='hi')"},
      {"empty content still shown", [] { return std::make_shared<lc::AIMessage>(); },
       "AIMessage(content='')"},
      {"ai with a call and metadata",
       [] {
         auto m = std::make_shared<lc::AIMessage>(
             "", std::vector<lc::ToolCall>{{"c1", "search", rt::Map{{"q", "x"}}}});
         m->response_metadata.set("finish_reason", "tool_calls");
         return m;
       },
       "AIMessage(content='', tool_calls=[{'id': 'c1', 'name': 'search', 'args': {'q': 'x'}, "
       "'type': 'tool_call'}], response_metadata={'finish_reason': 'tool_calls'})"},
      {"tool with id and extra",
       [] {
         auto m = std::make_shared<lc::ToolMessage>("42", "c1");
         m->id = "t1";
         m->extras.set("tool_calls", rt::Value::map({{"name", "calc"}}));
         return m;
       },
       "ToolMessage(content='42', tool_call_id='c1', id='t1', tool_calls={'name': 'calc'})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.make()->repr(), c.repr);
  }
}

}  // namespace
