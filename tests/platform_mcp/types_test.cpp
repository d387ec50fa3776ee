/*
 * Checks how the protocol's records are read from JSON values and written back, and what happens
 * when the input is wrong. Tables of cases drive most of the checks: JSON text is parsed, passed
 * through from_value and to_value, and compared as dumped JSON, or the ValidationError it raises
 * is taken apart. Other tests look at the records themselves: which optional fields are set, how
 * base64 data decodes, and how record objects carried inside a value are read. The last two cover
 * the client's server table and the annotations on its resources. Each test builds its own data,
 * so they can run in any order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "platform/mcp/client/tools_library.hpp"
#include "platform/mcp/types/capabilities.hpp"
#include "platform/mcp/types/content.hpp"
#include "platform/mcp/types/lifecycle.hpp"
#include "platform/mcp/types/resource.hpp"
#include "platform/mcp/types/tool.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"
#include "tests/platform_mcp/mcp_test_support.hpp"

namespace {

namespace rt = ornil::rt;
namespace mcp = ornil::mcp;

using ornil::testing::json;

// Reads the wire value as a T and writes that T out again. Every instantiation has the same
// signature whatever T is, so tests for different records can share one table through RoundTrip.
// Errors from the reading are not caught here, which is what lets BadInputNamesTheField use the
// same function.
template <class T>
rt::Value round_trip(const rt::Value& wire) {
  return mcp::to_value(mcp::from_value<T>(wire));
}

using RoundTrip = std::function<rt::Value(const rt::Value&)>;

// Wire forms as the protocol documents and schemas show them: each is read and written back as it was.
TEST(WireForms, ProtocolShapesReadAndWriteBackUnchanged) {
  // The trip fixes which record the text is read as. A content block goes through the ContentBlock
  // variant, so its "type" has to pick the right alternative before any field is compared.
  struct Case {
    const char* label;
    RoundTrip trip;
    const char* wire;
  };
  // Optional fields appear in some cases and are left out of others on purpose: a writer that
  // added a null for an unset field, or dropped an explicit false such as "isError": false, would
  // change the text and fail. The last two cases carry keys the records do not know, at the top
  // level, inside annotations and inside a content block, and these have to come back as well.
  const Case cases[] = {
      {"tool with title and schema", round_trip<mcp::Tool>, R"({
         "name": "get_weather", "title": "Weather Information Provider",
         "description": "Get current weather information for a location",
         "inputSchema": {"type": "object",
                         "properties": {"location": {"type": "string", "description": "City name or zip code"}},
                         "required": ["location"]}})"},
      {"tool with every annotation, an output schema and _meta", round_trip<mcp::Tool>, R"({
         "name": "delete_file", "inputSchema": {"type": "object"},
         "outputSchema": {"type": "object", "properties": {"ok": {"type": "boolean"}}},
         "annotations": {"title": "Delete", "readOnlyHint": false, "destructiveHint": true,
                         "idempotentHint": true, "openWorldHint": false},
         "_meta": {"vendor/tag": 1}})"},
      {"text content", round_trip<mcp::ContentBlock>, R"({"type": "text", "text": "Tool result text"})"},
      {"image content with annotations", round_trip<mcp::ContentBlock>, R"({
         "type": "image", "data": "base64-encoded-data", "mimeType": "image/png",
         "annotations": {"audience": ["user"], "priority": 0.9}})"},
      {"audio content", round_trip<mcp::ContentBlock>,
       R"({"type": "audio", "data": "base64-encoded-audio-data", "mimeType": "audio/wav"})"},
      {"resource link", round_trip<mcp::ContentBlock>, R"({
         "type": "resource_link", "uri": "file:///project/src/main.rs", "name": "main.rs",
         "description": "Primary application entry point", "mimeType": "text/x-rust",
         "annotations": {"audience": ["assistant"], "priority": 0.9}})"},
      {"embedded text resource", round_trip<mcp::ContentBlock>, R"({
         "type": "resource", "resource": {"uri": "file:///project/src/main.rs", "mimeType": "text/x-rust",
                                          "text": "fn main() {}"},
         "annotations": {"audience": ["user", "assistant"], "priority": 0.7,
                         "lastModified": "2025-05-03T14:30:00Z"}})"},
      {"embedded blob resource", round_trip<mcp::ContentBlock>,
       R"({"type": "resource", "resource": {"uri": "file:///a.bin", "blob": "AAEC"}})"},
      {"call result with every kind, structured content and isError", round_trip<mcp::CallToolResult>, R"({
         "content": [{"type": "text", "text": "72F"},
                     {"type": "image", "data": "iVBORw==", "mimeType": "image/png"},
                     {"type": "audio", "data": "UklGRg==", "mimeType": "audio/wav"},
                     {"type": "resource_link", "uri": "file:///x", "name": "x"},
                     {"type": "resource", "resource": {"uri": "file:///y", "blob": "AA=="}}],
         "structuredContent": {"temperature": 72},
         "isError": false})"},
      {"list of tools with a next cursor", round_trip<mcp::ListToolsResult>,
       R"({"tools": [{"name": "a", "inputSchema": {"type": "object"}}], "nextCursor": "next-page-cursor"})"},
      {"resource with size", round_trip<mcp::Resource>, R"({
         "uri": "file:///project/src/main.rs", "name": "main.rs", "title": "Rust Software Application Main File",
         "description": "Primary application entry point", "mimeType": "text/x-rust", "size": 1024})"},
      {"resource template", round_trip<mcp::ResourceTemplate>, R"({
         "uriTemplate": "file:///{path}", "name": "Project Files", "title": "Project Files",
         "description": "Access files in the project directory", "mimeType": "application/octet-stream"})"},
      {"list of resources", round_trip<mcp::ListResourcesResult>,
       R"({"resources": [{"uri": "file:///a", "name": "a"}], "nextCursor": "2"})"},
      {"list of resource templates", round_trip<mcp::ListResourceTemplatesResult>,
       R"({"resourceTemplates": [{"uriTemplate": "file:///{path}", "name": "files"}]})"},
      {"read result, text and blob", round_trip<mcp::ReadResourceResult>, R"({
         "contents": [{"uri": "file:///a.rs", "mimeType": "text/x-rust", "text": "fn main() {}"},
                      {"uri": "file:///b.png", "mimeType": "image/png", "blob": "iVBORw=="}]})"},
      {"initialize params", round_trip<mcp::InitializeRequestParams>, R"({
         "protocolVersion": "2025-06-18",
         "capabilities": {"roots": {"listChanged": true}, "sampling": {}, "elicitation": {}},
         "clientInfo": {"name": "ExampleClient", "title": "Example Client Display Name", "version": "1.0.0"}})"},
      {"initialize result", round_trip<mcp::InitializeResult>, R"({
         "protocolVersion": "2025-06-18",
         "capabilities": {"logging": {}, "prompts": {"listChanged": true},
                          "resources": {"subscribe": true, "listChanged": true},
                          "tools": {"listChanged": true}, "completions": {}, "experimental": {"x": {}}},
         "serverInfo": {"name": "ExampleServer", "title": "Example Server Display Name", "version": "1.0.0"},
         "instructions": "Optional instructions for the client"})"},
      {"fields a newer peer adds are kept", round_trip<mcp::Tool>, R"({
         "name": "a", "inputSchema": {"type": "object"}, "icons": [{"src": "a.png"}],
         "annotations": {"readOnlyHint": true, "x-cost": "low"}})"},
      {"fields a newer peer adds inside content are kept", round_trip<mcp::CallToolResult>,
       R"({"content": [{"type": "text", "text": "t", "x-lang": "en"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    rt::Value wire = json(c.wire);
    // Keys are sorted on both sides because a record writes its fields in its own order, not the
    // sender's. The order of list items still counts, so content blocks that came back rearranged
    // would fail.
    EXPECT_EQ(rt::dump_json(c.trip(wire), {.sort_keys = true}), rt::dump_json(wire, {.sort_keys = true}));
  }
}

// A round trip would still pass if the reader and the writer mixed up the same two fields, so this
// test looks at the members directly. It has one block of each content type, and a second embedded
// resource so that both text and blob contents are covered.
TEST(WireForms, ReadingGivesTheRecordsFields) {
  mcp::CallToolResult result = mcp::from_value<mcp::CallToolResult>(json(R"({
      "content": [{"type": "text", "text": "hello"},
                  {"type": "image", "data": "aGk=", "mimeType": "image/png"},
                  {"type": "audio", "data": "aGk=", "mimeType": "audio/wav"},
                  {"type": "resource_link", "uri": "file:///x", "name": "x", "size": 3},
                  {"type": "resource", "resource": {"uri": "file:///y", "text": "why"}},
                  {"type": "resource", "resource": {"uri": "file:///z", "mimeType": "image/png", "blob": "aGk="}}],
      "isError": true})"));
  // Fatal on a mismatch, since the lines below index the blocks 0 to 5 without a check of their
  // own.
  ASSERT_EQ(result.content.size(), 6u);
  EXPECT_EQ(std::get<mcp::TextContent>(result.content[0]).text, "hello");
  const auto& image = std::get<mcp::ImageContent>(result.content[1]);
  EXPECT_EQ(image.data, "aGk=");
  EXPECT_EQ(image.mime_type, "image/png");
  EXPECT_EQ(std::get<mcp::AudioContent>(result.content[2]).mime_type, "audio/wav");
  const auto& link = std::get<mcp::ResourceLink>(result.content[3]);
  EXPECT_EQ(link.uri, "file:///x");
  EXPECT_EQ(link.size, 3);
  // An embedded resource holds a second variant inside the content variant. The contents have no
  // "type" key of their own: "text" in the object gives TextResourceContents, "blob" gives
  // BlobResourceContents.
  const auto& text_resource = std::get<mcp::EmbeddedResource>(result.content[4]).resource;
  EXPECT_EQ(std::get<mcp::TextResourceContents>(text_resource).text, "why");
  const auto& blob_resource = std::get<mcp::EmbeddedResource>(result.content[5]).resource;
  EXPECT_EQ(std::get<mcp::BlobResourceContents>(blob_resource).blob, "aGk=");
  EXPECT_EQ(result.is_error, true);
  // The input has no structuredContent, and that must read as an empty optional, not as an empty
  // map.
  EXPECT_FALSE(result.structured_content.has_value());
}

// The records are built in code here, not read from JSON, so nothing but the writer decides which
// keys appear. Required members are written even when empty, as the empty call result shows with
// its "content": [].
TEST(WireForms, OptionalFieldsAreAbsentUnlessSet) {
  mcp::Tool tool;
  tool.name = "echo";
  tool.input_schema = rt::Map{{"type", "object"}};
  mcp::TextContent text;
  text.text = "hi";
  mcp::CallToolResult result;
  result.content.push_back(text);
  mcp::ServerCapabilities tools_only;
  // The capability is set but its own option is not, so it must be written as "tools": {}. Leaving
  // it out would tell the peer that the server has no tools.
  tools_only.tools = mcp::ListChangedCapability{};

  struct Case {
    const char* label;
    rt::Value wire;
    const char* expected;
  };
  const Case cases[] = {
      {"tool", mcp::to_value(tool), R"({"name": "echo", "inputSchema": {"type": "object"}})"},
      {"text content", mcp::to_value(text), R"({"type": "text", "text": "hi"})"},
      {"call result", mcp::to_value(result), R"({"content": [{"type": "text", "text": "hi"}]})"},
      {"empty call result", mcp::to_value(mcp::CallToolResult{}), R"({"content": []})"},
      {"no client capabilities", mcp::to_value(mcp::ClientCapabilities{}), "{}"},
      {"a capability without options", mcp::to_value(tools_only), R"({"tools": {}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Sorting is not asked for here, unlike in the round trip, so the expected texts are written
    // in the order the record gives its fields: "name" before "inputSchema", "type" before "text".
    EXPECT_EQ(rt::dump_json(c.wire), rt::dump_json(json(c.expected)));
  }
}

// Presence is what announces a capability, so {} and a missing key mean different things. A null
// is read like a missing key: "resources": null and the unmentioned prompts both end up unset. A
// reader that tested whether the object had any entries would wrongly drop tools and logging.
TEST(WireForms, AnEmptyCapabilityObjectCountsAsPresent) {
  auto caps =
      mcp::from_value<mcp::ServerCapabilities>(json(R"({"tools": {}, "resources": null, "logging": {}})"));
  EXPECT_TRUE(caps.tools.has_value());
  EXPECT_FALSE(caps.tools->list_changed.has_value());
  EXPECT_FALSE(caps.resources.has_value());
  EXPECT_TRUE(caps.logging.has_value());
  EXPECT_FALSE(caps.prompts.has_value());
}

// model_dump differs from the wire form: hints that were not given are listed with a null, where
// to_value leaves them out.
TEST(WireForms, ToolAnnotationsDumpEveryHintThenExtras) {
  auto tool = mcp::from_value<mcp::Tool>(
      json(R"({"name": "a", "inputSchema": {}, "annotations": {"x-cost": "low", "readOnlyHint": true}})"));
  ASSERT_TRUE(tool.annotations.has_value());
  rt::Map dump = tool.annotations->model_dump();
  // The vectors are compared in order. "x-cost" comes first in the input but last in the dump,
  // after the known hints.
  EXPECT_EQ(dump.keys(), (std::vector<std::string>{"title", "readOnlyHint", "destructiveHint",
                                                   "idempotentHint", "openWorldHint", "x-cost"}));
  EXPECT_TRUE(dump.at("title").is_null());
  EXPECT_EQ(dump.at("readOnlyHint"), rt::Value(true));
  EXPECT_EQ(dump.at("x-cost"), rt::Value("low"));
}

// Bad input fails with one ValidationError that names the record and where in it the fault is.
TEST(WireForms, BadInputNamesTheField) {
  // What one case expects of the error: title is the record the reading began with, loc the path
  // to the fault joined with dots, and type the kind of fault.
  struct Case {
    const char* label;
    RoundTrip trip;
    const char* wire;
    const char* title;
    std::string loc;
    std::string type;
  };
  // Paths use the wire names and count list items from 0. Inside a variant the path also names the
  // alternative that was chosen: an image block without its mimeType gives
  // "content.0.image.mimeType". Resource contents have no type tag, so the record's name stands
  // there instead, as in "contents.0.BlobResourceContents.blob". When no alternative could be
  // chosen, as with the unknown type "video", the path stops at the item, "content.1".
  const Case cases[] = {
      {"tool without name", round_trip<mcp::Tool>, R"({"inputSchema": {}})", "Tool", "name", "missing"},
      {"tool without schema", round_trip<mcp::Tool>, R"({"name": "a"})", "Tool", "inputSchema", "missing"},
      {"tool name a number", round_trip<mcp::Tool>, R"({"name": 3, "inputSchema": {}})", "Tool", "name",
       "string_type"},
      {"schema a list", round_trip<mcp::Tool>, R"({"name": "a", "inputSchema": []})", "Tool", "inputSchema",
       "dict_type"},
      {"hint not a boolean", round_trip<mcp::Tool>,
       R"({"name": "a", "inputSchema": {}, "annotations": {"readOnlyHint": "maybe"}})", "Tool",
       "annotations.readOnlyHint", "bool_parsing"},
      {"content not a list", round_trip<mcp::CallToolResult>, R"({"content": {}})", "CallToolResult",
       "content", "list_type"},
      {"content without type", round_trip<mcp::CallToolResult>, R"({"content": [{"text": "a"}]})",
       "CallToolResult", "content.0", "union_tag_not_found"},
      {"content of an unknown type", round_trip<mcp::CallToolResult>,
       R"({"content": [{"type": "text", "text": "a"}, {"type": "video", "data": ""}]})", "CallToolResult",
       "content.1", "union_tag_invalid"},
      {"content item not an object", round_trip<mcp::CallToolResult>, R"({"content": ["a"]})",
       "CallToolResult", "content.0", "dict_type"},
      {"image without mime type", round_trip<mcp::CallToolResult>,
       R"({"content": [{"type": "image", "data": "aGk="}]})", "CallToolResult", "content.0.image.mimeType",
       "missing"},
      {"text content without text", round_trip<mcp::ContentBlock>, R"({"type": "text"})", "ContentBlock",
       "text.text", "missing"},
      {"embedded resource with neither text nor blob", round_trip<mcp::ContentBlock>,
       R"({"type": "resource", "resource": {"uri": "file:///a"}})", "ContentBlock", "resource.resource",
       "missing"},
      {"blob a number", round_trip<mcp::ReadResourceResult>, R"({"contents": [{"uri": "u", "blob": 1}]})",
       "ReadResourceResult", "contents.0.BlobResourceContents.blob", "string_type"},
      {"resource contents without uri", round_trip<mcp::ResourceContents>, R"({"text": "t"})",
       "ResourceContents", "TextResourceContents.uri", "missing"},
      {"size not a number", round_trip<mcp::Resource>, R"({"uri": "u", "name": "n", "size": "big"})",
       "Resource", "size", "int_parsing"},
      {"priority above one", round_trip<mcp::Resource>,
       R"({"uri": "u", "name": "n", "annotations": {"priority": 2}})", "Resource", "annotations.priority",
       "value_error"},
      {"audience not a role", round_trip<mcp::Resource>,
       R"({"uri": "u", "name": "n", "annotations": {"audience": ["robot"]}})", "Resource",
       "annotations.audience.0", "enum"},
      {"text content read with another type", round_trip<mcp::TextContent>,
       R"({"type": "image", "text": "a"})", "TextContent", "type", "value_error"},
      {"initialize result without server info", round_trip<mcp::InitializeResult>,
       R"({"protocolVersion": "2025-06-18", "capabilities": {}})", "InitializeResult", "serverInfo",
       "missing"},
      {"capability not an object", round_trip<mcp::InitializeResult>,
       R"({"protocolVersion": "2025-06-18", "capabilities": {"tools": true}, "serverInfo": {"name": "s", "version": "1"}})",
       "InitializeResult", "capabilities.tools", "model_type"},
      {"not an object at all", round_trip<mcp::Tool>, R"("tool")", "Tool", "", "model_type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      // The result is dropped because the reading half is expected to throw, before anything is
      // written.
      c.trip(json(c.wire));
      // Not fatal, so the remaining cases still run after one that raises no error.
      ADD_FAILURE() << "no error";
    } catch (const rt::ValidationError& e) {
      EXPECT_EQ(e.title(), c.title);
      // Guards the errors()[0] below. Being an ASSERT, it leaves the whole test when it fails, so
      // later cases are not run. It also checks that one fault is reported once, not again for
      // each level of nesting.
      ASSERT_EQ(e.errors().size(), 1u) << e.what();
      std::string loc;
      // The dot goes in front of every part but the first: "annotations", "audience", "0" become
      // "annotations.audience.0". A fault in the value as a whole has no parts and gives the empty
      // string, which the last case expects.
      for (const auto& part : e.errors()[0].loc) loc += (loc.empty() ? "" : ".") + part;
      EXPECT_EQ(loc, c.loc);
      EXPECT_EQ(e.errors()[0].type, c.type) << e.what();
    }
  }
}

// Each case above has a single fault; here both the name and the schema have the wrong type. A
// reader that stopped at the first bad field would report one error, not two.
TEST(WireForms, EveryFailedFieldIsListed) {
  try {
    mcp::from_value<mcp::Tool>(json(R"({"name": 1, "inputSchema": 2})"));
    FAIL() << "no error";
  } catch (const rt::ValidationError& e) {
    EXPECT_EQ(e.errors().size(), 2u);
  }
}

// "aGk=" is base64 for the two bytes of "hi". The three record types that carry binary data keep
// it as text and decode it only when bytes() is called.
TEST(Content, BinaryDataDecodesStrictlyOnRequest) {
  mcp::ImageContent image;
  image.data = "aGk=";
  mcp::AudioContent audio;
  audio.data = "aGk=";
  mcp::BlobResourceContents blob;
  blob.blob = "aGk=";
  EXPECT_EQ(image.bytes(), rt::Bytes("hi"));
  EXPECT_EQ(audio.bytes(), rt::Bytes("hi"));
  EXPECT_EQ(blob.bytes(), rt::Bytes("hi"));

  // Malformed base64 is kept as the peer sent it; only decoding it fails.
  auto bad = mcp::from_value<mcp::BlobResourceContents>(json(R"({"uri": "u", "blob": "not base64!"})"));
  EXPECT_EQ(bad.blob, "not base64!");
  EXPECT_THROW(bad.bytes(), rt::ValueError);
}

TEST(Content, RecordObjectsInAValueAreTakenAsTheyAre) {
  // Content records travel inside Values (an adapter's artifact list); reading them back keeps them.
  mcp::ImageContent image;
  image.data = "aGk=";
  image.mime_type = "image/png";
  // The Value holds a shared pointer to a copy of the record, not a map in wire form, so the
  // reader has to recognise the object itself. A reader that accepted only maps would reject this
  // item.
  rt::Value content = rt::Value::list({rt::Value(std::make_shared<mcp::ImageContent>(image))});
  auto result = mcp::CallToolResult::model_validate(rt::Map{{"content", content}});
  ASSERT_EQ(result.content.size(), 1u);
  // Compares by content: the record in the list was made from a copy of image, so the two are
  // separate objects.
  EXPECT_EQ(std::get<mcp::ImageContent>(result.content[0]), image);
}

// The client must work on the caller's own table, not a copy, so that servers added later are
// seen.
TEST(ToolsLibrary, ClientKeepsTheCallersServerTable) {
  rt::Value servers = rt::Value::map({{"weather", rt::Value::map({{"url", "http://127.0.0.1:1/mcp"}})}});
  mcp::MCPClient client(servers);
  // Changed after the client was built: a client that had copied the table would still list only
  // "weather".
  servers.as_map().set("files", rt::Value::map({{"command", "files-server"}}));
  EXPECT_EQ(client.servers().keys(), (std::vector<std::string>{"weather", "files"}));
  // Equal contents would not be enough here; is() asks whether both values refer to the same map.
  EXPECT_TRUE(client.servers_value().is(servers));
  // The table maps names to servers, so a list is refused in the constructor, even an empty one.
  EXPECT_THROW(mcp::MCPClient(rt::Value::list({})), rt::TypeError);
}

// "server" is read into a member of its own, while "tag" is a key the record does not know. The
// dump has to give back both, so extra annotations survive next to the server's name.
TEST(ToolsLibrary, ResourceAnnotationsNameTheServer) {
  auto resource = mcp::MCPResource::model_validate(
      rt::Map{{"uri", "file:///a"},
              {"mime_type", "text/plain"},
              {"annotations", rt::Value::map({{"server", "files"}, {"tag", 1}})}});
  ASSERT_TRUE(resource.annotations.has_value());
  EXPECT_EQ(resource.annotations->server, "files");
  EXPECT_EQ(resource.annotations->model_dump(), (rt::Map{{"server", "files"}, {"tag", 1}}));
  // Without annotations in the input the optional stays empty, so code that wants the server's
  // name has to check it first.
  EXPECT_FALSE(mcp::MCPResource::model_validate(rt::Map{{"uri", "file:///b"}}).annotations.has_value());
}

}  // namespace
