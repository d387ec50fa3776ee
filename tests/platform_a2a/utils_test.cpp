// The utilities executors build their messages and artifacts with.
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/a2a/utils/artifact.hpp"
#include "platform/a2a/utils/message.hpp"
#include "platform/a2a/utils/parts.hpp"
#include "test_support.hpp"

namespace {

using namespace ornil::a2a;
using a2a_test::json;
namespace rt = ornil::rt;

// Checks the helpers that pull texts out of message parts and that build agent messages and
// artifacts, both through their fields and through the JSON they write. Inputs and expected
// documents are JSON literals, and get_text_parts, tested first on its own, then serves the other
// tests to read back the parts a builder produced. Generated ids differ from run to run, so the
// tests check their form with is_uuid4 and that two of them differ, not a fixed value.
bool is_uuid4(const std::string& text) {
  // The size test comes first so that the fixed indexes after it are in range.
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    return false;
  // Index 14 holds the version digit and index 19 the variant, where a UUID has 8, 9, a or b; the
  // other digits are not checked, and an uppercase A or B fails.
  return text[14] == '4' && std::string("89ab").find(text[19]) != std::string::npos;
}

TEST(GetTextParts, TextsOfTheTextPartsInOrder) {
  struct Case {
    const char* label;
    const char* parts;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"no parts", "[]", {}},
      {"texts among other kinds, empty ones kept",
       R"([
         {"kind": "text", "text": "first"}, {"kind": "file", "file": {"uri": "u"}}, {"kind": "text", "text": ""},
         {"kind": "data", "data": {"text": "not a text part"}}, {"kind": "text", "text": "last"}])",
       {"first", "", "last"}},
      {"no text parts", R"([{"kind": "data", "data": {}}])", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The named value outlives the loop; iterating json(...).as_list() directly could leave the
    // range inside a destroyed temporary.
    rt::Value input = json(c.parts);
    std::vector<Part> parts;
    for (const rt::Value& part : input.as_list()) parts.push_back(Part::from_value(part));
    EXPECT_EQ(get_text_parts(parts), c.texts);
  }
}

TEST(NewAgentTextMessage, OneTextPartFromTheAgentWithTheIdsGiven) {
  Message plain = new_agent_text_message("Task completed successfully.");
  EXPECT_EQ(plain.role, Role::agent);
  EXPECT_EQ(get_text_parts(plain.parts), std::vector<std::string>{"Task completed successfully."});
  EXPECT_TRUE(is_uuid4(plain.message_id)) << plain.message_id;
  rt::Value wire = plain.to_value();
  // Ids that were not given are left out of the JSON, not written as null or empty.
  EXPECT_FALSE(wire.contains("taskId"));
  EXPECT_FALSE(wire.contains("contextId"));
  EXPECT_EQ(wire.get("parts"), json(R"([{"kind": "text", "text": "Task completed successfully."}])"));

  Message with_ids = new_agent_text_message("hi", "ctx-1", "task-1");
  EXPECT_EQ(with_ids.context_id, "ctx-1");
  EXPECT_EQ(with_ids.task_id, "task-1");
  EXPECT_NE(with_ids.message_id, plain.message_id);
}

TEST(NewArtifact, FreshIdsNameDescriptionAndParts) {
  Artifact text = new_text_artifact("streaming_response", "chunk", "Streaming response from the agent.");
  EXPECT_TRUE(is_uuid4(text.artifact_id)) << text.artifact_id;
  EXPECT_EQ(text.name, "streaming_response");
  EXPECT_EQ(text.description, "Streaming response from the agent.");
  EXPECT_EQ(get_text_parts(text.parts), std::vector<std::string>{"chunk"});

  // The id can be replaced afterwards, as streamed chunks of one artifact need.
  text.artifact_id = "remembered-id";
  EXPECT_EQ(text.to_value(), json(R"({"artifactId": "remembered-id", "name": "streaming_response",
      "description": "Streaming response from the agent.", "parts": [{"kind": "text", "text": "chunk"}]})"));

  FileWithBytes bytes;
  bytes.bytes = "aGVsbG8=";
  bytes.mime_type = "text/plain";
  FilePart file;
  file.file = bytes;
  Artifact made = new_artifact({Part(file), Part(TextPart::from_value(json(R"({"text": "t"})")))}, "report");
  EXPECT_TRUE(is_uuid4(made.artifact_id));
  // Two artifacts of the same name still get different ids.
  EXPECT_NE(made.artifact_id, new_artifact({}, "report").artifact_id);
  EXPECT_EQ(
      made.to_value().get("parts"),
      json(
          R"([{"kind": "file", "file": {"bytes": "aGVsbG8=", "mimeType": "text/plain"}}, {"kind": "text", "text": "t"}])"));
  EXPECT_FALSE(made.to_value().contains("description"));
}

}  // namespace
