// Our S3 client and the object storage provider against s3rver, every request's Signature V4
// checked by the front before it, and the minio JS client reading what we wrote and writing what we
// read; then a ReAct agent keeping a marked tool's output there.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/storage/clients/minio_client.hpp"
#include "ornil_agents/storage/providers/object_storage.hpp"
#include "ornil_agents/utils/langgraph/tool_output_management.hpp"
#include "platform/chat/structured_tool.hpp"
#include "runtime/async.hpp"
#include "runtime/http/client.hpp"
#include "runtime/text/base64.hpp"
#include "runtime/value/json.hpp"
#include "tests/agents/graph_agent_fixture.hpp"
#include "tests/agents/s3_peer.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace fakes = ornil::fakes;
using namespace ornil_agents::storage;
using namespace ornil_agents::storage::clients;
using ornil_agents::storage::providers::ObjectStorageProvider;

// Checks stored objects from both sides: what the S3 client, the provider or an agent writes is
// read by the minio JS client, and the other way round. One peer serves a whole suite, and the
// tests keep apart by using a bucket name of their own. The first tests cover the client and the
// provider directly, the later ones the output manager and a ReAct agent on top of them.
class ToolOutputS3Peer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer = new s3_test::S3Peer(); }
  static void TearDownTestSuite() { delete peer; }
  static s3_test::S3Peer* peer;
};
s3_test::S3Peer* ToolOutputS3Peer::peer = nullptr;

// Sends a GET without any credentials, so whatever access it gets comes from the url alone. The
// url is a parameter of the coroutine, which therefore keeps its own copy.
rt::HttpResponse fetch(const std::string& url) {
  return rt::run_blocking([](std::string url) -> rt::Awaitable<rt::HttpResponse> {
    rt::HttpClient http;
    co_return co_await http.request({"GET", url});
  }(url));
}

TEST_F(ToolOutputS3Peer, WhatWeWriteTheMinioClientReadsAndTheOtherWayRound) {
  MinioObjectStorage store(peer->config("round-trip"));  // creates the bucket
  // The key has a space, a colon and a two-byte letter, all of which must be encoded alike in the
  // request path and in the signed text, or the signature check refuses the request.
  const std::string key = "tool_outputs/t 1:caf\xC3\xA9/x";
  // The length 5 is given because the data starts with a zero byte, where a plain C string would
  // end. The last byte, 0xff, is not valid UTF-8, so any treatment of the body as text would show.
  store.upload(key, rt::Bytes(std::string("\0bin\xff", 5)), std::nullopt, "application/octet-stream",
               ObjectMetadata{{"storage_key", "t 1:x"}, {"format", "tagged"}});
  const rt::Value seen = peer->minio_stat("round-trip", key);
  EXPECT_EQ(rt::base64::decode(seen.get("body").as_text()).data(), std::string("\0bin\xff", 5));
  EXPECT_EQ(seen.get("contentType"), rt::Value("application/octet-stream"));
  EXPECT_EQ(seen.get("metadata").get("storage_key"), rt::Value("t 1:x"));
  EXPECT_EQ(seen.get("metadata").get("format"), rt::Value("tagged"));

  peer->minio_put("round-trip", "from/minio", rt::base64::encode("written by minio"), "text/plain");
  EXPECT_EQ(store.get("from/minio").data(), "written by minio");
  EXPECT_TRUE(store.object_exists("from/minio"));
  EXPECT_EQ(store.list_objects("from/"), std::vector<std::string>{"from/minio"});
  // Without a prefix the listing has both objects, the one uploaded above and the one minio put.
  EXPECT_EQ(store.list_objects().size(), 2u);
  store.delete_("from/minio");
  store.delete_("from/minio");  // a missing object is no error
  EXPECT_FALSE(store.object_exists("from/minio"));
  EXPECT_THROW(store.get("from/minio"), rt::KeyError);
  // The second argument, false, leaves the bucket uncreated. A missing bucket still means "no such
  // object" to object_exists, but get reports it as a ConnectionError, unlike the KeyError for a
  // missing key.
  MinioObjectStorage elsewhere(peer->config("no-such-bucket"), false);
  EXPECT_FALSE(elsewhere.object_exists("k"));
  EXPECT_THROW(elsewhere.get("k"), rt::ConnectionError);
}

TEST_F(ToolOutputS3Peer, AProviderKeepsBothFormsAsOtherProgramsSeeThem) {
  auto client = std::make_shared<MinioObjectStorage>(peer->config("provider-forms"));
  const rt::Value data = rt::Value::map({{"rows", rt::Value::list({1, 2.5, "caf\xC3\xA9"})}});
  // The third argument selects plain JSON; the provider below leaves it out and writes the tagged
  // form.
  ObjectStorageProvider as_json(client, "tool_outputs", true);
  ObjectStorageProvider native(client, "tool_outputs");
  as_json.store("t1:c1", data);
  native.store("t1:c2", data);
  const rt::Value json = peer->minio_stat("provider-forms", "tool_outputs/t1:c1");
  EXPECT_EQ(rt::base64::decode(json.get("body").as_text()).data(), "{\"rows\": [1, 2.5, \"caf\\u00e9\"]}");
  EXPECT_EQ(json.get("contentType"), rt::Value("application/json"));
  EXPECT_EQ(json.get("metadata").get("storage_key"), rt::Value("t1:c1"));
  EXPECT_EQ(json.get("metadata").get("format"), rt::Value("json"));
  const rt::Value tagged = peer->minio_stat("provider-forms", "tool_outputs/t1:c2");
  EXPECT_EQ(tagged.get("contentType"), rt::Value("application/octet-stream"));
  EXPECT_EQ(tagged.get("metadata").get("format"), rt::Value("tagged"));
  EXPECT_EQ(as_json.retrieve("t1:c1"), data);
  EXPECT_EQ(native.retrieve("t1:c2"), data);
  // The two forms are not interchangeable on reading: a JSON provider refuses a tagged object with
  // a StorageError, while a key that was never stored gives a KeyError.
  EXPECT_THROW(as_json.retrieve("t1:c2"), ornil_agents::storage::providers::StorageError);
  EXPECT_THROW(native.retrieve("never"), rt::KeyError);
  EXPECT_THROW(native.clear(), rt::NotImplementedError);
  EXPECT_TRUE(native.exists("t1:c2"));  // clear deleted nothing
}

TEST_F(ToolOutputS3Peer, TheEmptyKeyOfAProviderWithoutPrefixNeverReachesTheBucketItself) {
  auto client = std::make_shared<MinioObjectStorage>(peer->config("kept-bucket"));
  ObjectStorageProvider provider(client);  // the key alone is the object key
  provider.delete_("");  // "DELETE /kept-bucket/" would remove the bucket, empty as it is
  provider.store("k", rt::Value(1));
  // The listing proves two things at once: the bucket is still there, and "k" is its one object,
  // stored without any prefix.
  EXPECT_EQ(peer->minio_list("kept-bucket", ""), std::vector<std::string>{"k"});
}

TEST_F(ToolOutputS3Peer, APresignedUrlIsFetchedWithAPlainGet) {
  MinioObjectStorage store(peer->config("presigned"));
  store.upload("report.json", rt::Bytes("{\"a\": 1}"), std::nullopt, "application/json");
  const rt::HttpResponse answer = fetch(store.generate_presigned_url("report.json", 1));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "{\"a\": 1}");
  // S3 lets a signed query parameter replace the content type of the answer, so the object stored
  // as application/json comes back as text/plain.
  const rt::HttpResponse renamed = fetch(store.generate_presigned_url(
      "report.json", 1, ObjectMetadata{{"response-content-type", "text/plain"}}));
  EXPECT_EQ(renamed.status, 200);
  EXPECT_EQ(renamed.headers.get("Content-Type"), "text/plain");
  std::string tampered = store.generate_presigned_url("report.json");
  // A '0' becomes '1' and any other character becomes '0', so the url is sure to differ from the
  // signed one.
  tampered.back() = tampered.back() == '0' ? '1' : '0';
  EXPECT_EQ(fetch(tampered).status, 403);
}

TEST_F(ToolOutputS3Peer, AWrongSecretIsRefusedByTheSignatureCheck) {
  MinioObjectStorage good(peer->config("secrets"));
  good.upload("k", rt::Bytes("x"));
  // The bucket already exists, and false keeps the constructor from trying to create it, so the
  // refusal comes from the calls under test.
  MinioObjectStorage wrong(peer->config("secrets", "not-the-secret"), false);
  // Caught by hand because the text matters too: it must name the server's reason and must not
  // reveal the secret.
  try {
    wrong.get("k");
    ADD_FAILURE() << "a wrong secret was accepted";
  } catch (const rt::ConnectionError& error) {
    EXPECT_NE(std::string(error.what()).find("SignatureDoesNotMatch"), std::string::npos) << error.what();
    EXPECT_EQ(std::string(error.what()).find("not-the-secret"), std::string::npos);
  }
  // A refused request must throw here. Returning false would make a denied object look like an
  // absent one.
  EXPECT_THROW(wrong.object_exists("k"), rt::ConnectionError);
  EXPECT_THROW(wrong.upload("k", rt::Bytes("y")), rt::PermissionError);  // its bucket lookup is refused
}

// Outputs whose call ids are no reference's id (a provider's form, an id past the length) are kept
// under their call ids in the bucket, and each reference the summary offers reads its own back.
TEST_F(ToolOutputS3Peer, EveryOfferedReferenceReadsItsOwnObjectBack) {
  namespace langgraph = ornil_agents::utils::langgraph;
  auto client = std::make_shared<MinioObjectStorage>(peer->config("offered-references"));
  langgraph::ToolOutputManager manager(langgraph::ToolOutputConfig{
      .storage_provider = std::make_shared<ObjectStorageProvider>(client, "tool_outputs/")});
  const std::vector<std::string> call_ids = {"functions.gen:0", std::string(60, 'x'), "call_1"};
  for (const std::string& call_id : call_ids)
    manager.store_output({.call_id = call_id,
                          .tool_name = "gen",
                          .data = rt::Value("data of " + call_id),
                          .tool_args = {},
                          .thread_id = "t1"});
  // Listing by this prefix shows that the object's key starts with the thread and the original
  // call id, not with a substitute name.
  EXPECT_EQ(peer->minio_list("offered-references", "tool_outputs/t1:functions.gen").size(), 1u);

  const rt::Value summary = rt::parse_json(manager.generate_summary("t1"));
  ASSERT_EQ(summary.as_list().size(), call_ids.size());
  langgraph::ToolReferenceResolver resolver(manager.config);
  for (const rt::Value& entry : summary.as_list()) {
    const rt::Value reference = entry.get("reference");
    // The resolver swaps the reference for the stored output and keeps the argument's name. The
    // outputs are short, at most 8 + 60 = 68 characters, so the preview is the whole output and
    // can be compared with what was read back.
    const rt::Map resolved = resolver.resolve_references({{"data", reference}}, manager, "t1");
    EXPECT_EQ(resolved.at("data"), entry.get("data_preview")) << reference.str();
  }
}

// A ReAct agent whose manager keeps outputs in the object store.
class StoredTool : public lc::StructuredTool {
 public:
  using StructuredTool::StructuredTool;
  // Marks the tool's output for storing. The consume tool below is a plain StructuredTool without
  // this override, which is why the external count ends at 1.
  bool store_final_output() const override { return true; }
};

// A suite with its own peer, needed because these tests build on the graph agent's fixture and its
// fake model.
class ToolOutputAgent : public graph_agent_test::GraphAgentFixture {
 protected:
  static void SetUpTestSuite() { peer = new s3_test::S3Peer(); }
  static void TearDownTestSuite() { delete peer; }
  static s3_test::S3Peer* peer;
};
s3_test::S3Peer* ToolOutputAgent::peer = nullptr;

TEST_F(ToolOutputAgent, AMarkedOutputLandsInTheObjectStoreAndALaterReferenceReadsItBack) {
  auto client = std::make_shared<MinioObjectStorage>(peer->config("agent-outputs"));
  auto manager = std::make_shared<ornil_agents::utils::langgraph::ToolOutputManager>(
      ornil_agents::utils::langgraph::ToolOutputConfig{
          .storage_provider = std::make_shared<ObjectStorageProvider>(client, "tool_outputs/", true)});
  const rt::Value rows = rt::Value::map({{"rows", rt::Value::list({1, 2, 3})}});
  // The tool returns its rows under "result", but what gets stored is the value inside: the
  // object's body below is {"rows": [1, 2, 3]} without the wrapper.
  auto report = std::make_shared<StoredTool>(
      "report", "makes rows", lc::ToolSchema::Builder("report").build(),
      lc::StructuredTool::SyncFunction([&](const rt::Map&, const lc::RunnableConfig&) {
        return rt::Value::map({{"result", rows}});
      }));
  std::vector<rt::Value> received;
  auto consume = lc::StructuredTool::from_function(
      "consume", "reads rows", lc::ToolSchema::Builder("consume").field("data", lc::arg_any(), true).build(),
      [&](const rt::Map& args) {
        received.push_back(args.at("data"));
        return rt::Value("consumed");
      });
  fakes::ScriptedReply first, second;
  first.tool_calls = {{"call_r", "report", "{}"}};
  // The argument names the first call's id. It has to be replaced by the stored rows before
  // consume runs, which received[0] shows.
  second.tool_calls = {{"call_s", "consume", R"({"data": "$tool_output.call_r"})"}};
  // The replies are used in the order they are pushed, one for each model turn: call report, call
  // consume, then finish.
  fake->push(first);
  fake->push(second);
  fake->push(fakes::ScriptedReply::text("Done."));

  ornil_agents::agent::ReactAgentOptions options{.name = "keeper", .instruction = "Use the tools."};
  options.tools = rt::Value::list({rt::Value(report), rt::Value(consume)});
  options.tool_output_manager = manager;
  auto agent = ornil_agents::agent::make_agent<ornil_agents::agent::LangGraphReactAgent>(
      on_fake_model(std::move(options)));
  // The thread id becomes part of the object key: prefix "tool_outputs/", thread "t1" and call
  // "call_r" give "tool_outputs/t1:call_r".
  const rt::Map result = rt::run_blocking(
      agent->arun("report then consume", {{"configurable", rt::Value::map({{"thread_id", "t1"}})}}));

  EXPECT_EQ(result.get("output"), rt::Value("Done."));
  const rt::Value stored = peer->minio_stat("agent-outputs", "tool_outputs/t1:call_r");
  EXPECT_EQ(rt::base64::decode(stored.get("body").as_text()).data(), "{\"rows\": [1, 2, 3]}");
  // The second request is the first one sent after report has run, so its instruction must already
  // offer the stored output's reference to the model.
  const std::string instruction =
      fake->requests().at(1).body.get("messages").as_list()[0].get("content").str();
  EXPECT_NE(instruction.find("\"reference\": \"$tool_output.call_r\""), std::string::npos) << instruction;
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], rows);
  EXPECT_EQ(manager->get_storage_stats().get("external_storage_count"), rt::Value(1));
}

}  // namespace
