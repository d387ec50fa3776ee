/*
 * Checks how data becomes base64 artifact payloads and how those payloads are wrapped for the
 * caller. The handler tests follow data, name and MIME type through encoding, validation and the
 * deduplication cache, which is keyed by a hash of the three. The command tests look at the update
 * map that carries a result text with a list of artifacts, and the extraction test reads an answer
 * and artifacts back out of an agent's response. The last group captures the deprecation logger
 * and requires a warning from each call of an old form, while its result keeps its shape.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ornil_agents/a2a/types.hpp"
#include "ornil_agents/utils/artifact_helpers.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/text/base64.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/value.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace lg = ornil::lg;
namespace logging = ornil::rt::logging;
using ornil_agents::a2a::Artifact;
using ornil_agents::utils::_default_handler;
using ornil_agents::utils::ArtifactHandler;
using ornil_agents::utils::create_artifact_command;
using ornil_agents::utils::create_artifact_response;
using ornil_agents::utils::create_delegation_response_with_artifacts;
using ornil_agents::utils::create_error_response;
using ornil_agents::utils::create_multiple_artifacts_command;
using ornil_agents::utils::create_multiple_artifacts_response;
using ornil_agents::utils::create_text_artifact_response;
using ornil_agents::utils::extract_artifacts_from_agent_response;

// The length is given because the ninth byte is NUL: built from the bare literal, the string would
// stop there and hold 8 bytes instead of 10.
const std::string kPngBytes("\x89PNG\r\n\x1a\n\0\x01", 10);

// For responses that hold one artifact under "artifact". Command updates hold a list under
// "artifacts" instead, even for a single one.
rt::Map payload_of(const rt::Map& created) { return created.at("artifact").as_map(); }
rt::Map update_of(const std::shared_ptr<lg::Command>& command) { return command->update.as_map(); }

// ---- the handler ----

TEST(ArtifactHandlerTest, TextTypesAreEncodedBinaryTextIsTakenAsBase64) {
  ArtifactHandler handler;
  struct Case {
    rt::Value data;
    std::string name;
    std::optional<std::string> mime;
    std::string expect_mime;
    std::string expect_data;
  };
  const std::string text = "naïve ☃";
  // Bytes are encoded whatever the type. A string is encoded when the type is textual, and
  // otherwise passes through as base64 already: "QUJD" stays "QUJD" for chart.png, while "a,b" is
  // encoded for REPORT.CSV. The extension is matched without regard to case but the MIME type is
  // not, so "Text/plain" counts as binary. "application/json" is textual as it stands, yet not
  // with a charset parameter, unlike text/plain. An empty MIME type is guessed from the name, as
  // an absent one is.
  const std::vector<Case> cases = {
      {rt::Value(text), "notes.txt", {}, "text/plain", rt::base64::encode(text)},
      {rt::Value(rt::Bytes(kPngBytes)), "chart.png", {}, "image/png", rt::base64::encode(kPngBytes)},
      {rt::Value("QUJD"), "chart.png", {}, "image/png", "QUJD"},
      {rt::Value("QUJD"), "README", {}, "application/octet-stream", "QUJD"},
      {rt::Value("a,b"), "REPORT.CSV", {}, "text/csv", rt::base64::encode("a,b")},
      {rt::Value("x"), "f.bin", "text/plain; charset=utf-8", "text/plain; charset=utf-8",
       rt::base64::encode("x")},
      {rt::Value("QUJD"), "f.json", "application/json; charset=utf-8", "application/json; charset=utf-8",
       "QUJD"},
      {rt::Value("QUJD"), "f.txt", "Text/plain", "Text/plain", "QUJD"},
      {rt::Value("{}"), "f.png", "application/json", "application/json", rt::base64::encode("{}")},
      {rt::Value("x"), "f.txt", "", "text/plain", rt::base64::encode("x")},
      {rt::Value(""), "f.txt", {}, "text/plain", ""},
      {rt::Value(""), "f.png", {}, "image/png", ""},
      {rt::Value(rt::Bytes()), "f.png", {}, "image/png", ""},
  };
  for (const auto& c : cases) {
    // Deduplication is off, so each row is built from its own input and no row can be answered
    // from an earlier one.
    rt::Map payload = payload_of(handler.create_artifact("done", c.data, c.name, "", c.mime, false));
    EXPECT_EQ(payload.at("mime_type"), rt::Value(c.expect_mime)) << c.name;
    EXPECT_EQ(payload.at("data"), rt::Value(c.expect_data)) << c.name;
    EXPECT_EQ(payload.keys(), (std::vector<std::string>{"artifact_type", "data", "name", "description",
                                                        "mime_type", "metadata"}));
    EXPECT_EQ(payload.at("artifact_type"), rt::Value("file"));
  }
}

TEST(ArtifactHandlerTest, BadDataFailsAndCachesNothing) {
  ArtifactHandler handler;
  // The inner catch compares the message and then rethrows; without the rethrow EXPECT_THROW would
  // see no exception and fail.
  EXPECT_THROW(
      {
        try {
          handler.create_artifact("r", rt::Value(3), "a.txt");
        } catch (const rt::TypeError& e) {
          EXPECT_STREQ(e.what(), "data must be bytes or str");
          throw;
        }
      },
      rt::TypeError);
  try {
    // The name gives image/png, so the string is taken as base64 and is refused by the artifact's
    // own validation rather than encoded.
    handler.create_artifact("r", rt::Value("not base64!"), "a.png");
    FAIL();
  } catch (const rt::ValidationError& e) {
    EXPECT_NE(std::string(e.what()).find("Artifact.data must be a valid base64-encoded string"),
              std::string::npos);
  }
  // Deduplication is on by default, so an empty cache here shows that a failed build leaves no
  // entry behind.
  EXPECT_EQ(handler.get_cache_size(), 0);
}

TEST(ArtifactHandlerTest, DeduplicationAnswersFromTheCache) {
  ArtifactHandler handler;
  rt::Map first = handler.create_artifact("first", rt::Value("hello"), "a.txt", "first description");
  // The string is encoded as text and the bytes are encoded as they are, so both give the same
  // base64 under the same name and type, and the second call hits the cache. The description is no
  // part of the key: the cached artifact keeps "first description", and the caller's own result
  // text is replaced.
  rt::Map again =
      handler.create_artifact("second", rt::Value(rt::Bytes("hello")), "a.txt", "other description");
  EXPECT_EQ(again.at("result"), rt::Value("Using cached artifact: a.txt"));
  EXPECT_TRUE(again.at("artifact").is(first.at("artifact")));
  EXPECT_EQ(payload_of(again).at("description"), rt::Value("first description"));
  EXPECT_EQ(handler.get_cache_size(), 1);

  // Another name or another MIME type is another artifact.
  handler.create_artifact("r", rt::Value("hello"), "b.txt");
  // Only the MIME type differs from the first artifact, which is enough for an entry of its own:
  // a.txt, b.txt and the markdown a.txt make three.
  handler.create_artifact("r", rt::Value("hello"), "a.txt", "", "text/markdown");
  EXPECT_EQ(handler.get_cache_size(), 3);

  handler.clear_cache();
  EXPECT_EQ(handler.get_cache_size(), 0);
  // The caller's text comes back instead of "Using cached artifact: a.txt", so the artifact was
  // built again after the clearing.
  EXPECT_EQ(handler.create_artifact("fresh", rt::Value("hello"), "a.txt").at("result"), rt::Value("fresh"));
}

TEST(ArtifactHandlerTest, WithoutDeduplicationTheCacheIsUntouched) {
  ArtifactHandler handler;
  handler.create_artifact("r", rt::Value("hello"), "a.txt", "", std::nullopt, false);
  EXPECT_EQ(handler.get_cache_size(), 0);
  // The same input as above with deduplication on. The answer "built" shows that the earlier call
  // stored nothing this one could find, and this call then stores the first entry.
  EXPECT_EQ(handler.create_artifact("built", rt::Value("hello"), "a.txt").at("result"), rt::Value("built"));
  EXPECT_EQ(handler.get_cache_size(), 1);
}

// A colon moved from one part to the next must not make two different artifacts one.
TEST(ArtifactHandlerTest, HashKeepsPartsApart) {
  // Joined with bare colons, ("QUJD", "a:b", "c") and ("QUJD", "a", "b:c") would both read
  // "QUJD:a:b:c" and hash alike. The second pair below moves the colon between data and name,
  // where both would read "x:y:z:m".
  std::string plain = ArtifactHandler::generate_artifact_hash("QUJD", "a:b", "c");
  EXPECT_EQ(plain.size(), 64u);
  EXPECT_EQ(plain.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(plain, ArtifactHandler::generate_artifact_hash("QUJD", "a:b", "c"));
  EXPECT_NE(plain, ArtifactHandler::generate_artifact_hash("QUJD", "a", "b:c"));
  EXPECT_NE(ArtifactHandler::generate_artifact_hash("x:y", "z", "m"),
            ArtifactHandler::generate_artifact_hash("x", "y:z", "m"));

  ArtifactHandler handler;
  // The same collision through the handler: both calls would join to "QUJD:a:b:image/c". Neither
  // type is textual, so the data stays "QUJD" in both, and a shared key would answer the second
  // call with the artifact named "a:b".
  handler.create_artifact("r", rt::Value("QUJD"), "a:b", "", "image/c");
  rt::Map other = handler.create_artifact("other", rt::Value("QUJD"), "a", "", "b:image/c");
  EXPECT_EQ(other.at("result"), rt::Value("other"));
  EXPECT_EQ(payload_of(other).at("name"), rt::Value("a"));
  EXPECT_EQ(handler.get_cache_size(), 2);
}

TEST(ArtifactHandlerTest, ErrorResponse) {
  ArtifactHandler handler;
  // An empty message keeps the prefix and its trailing space. The method and the free function use
  // the same prefix.
  EXPECT_EQ(handler.create_error_response(""), "Error: ");
  EXPECT_EQ(create_error_response("boom"), "Error: boom");
}

// ---- commands ----

TEST(ArtifactCommandTest, OneArtifactAndMetadataOnlyWhenGiven) {
  auto command = create_artifact_command("Chart ready", rt::Value(rt::Bytes(kPngBytes)), "chart.png");
  rt::Map update = update_of(command);
  // Keys are compared in order, and "metadata" is absent rather than null when none was given.
  EXPECT_EQ(update.keys(), (std::vector<std::string>{"result", "artifacts"}));
  ASSERT_EQ(update.at("artifacts").as_list().size(), 1u);
  EXPECT_EQ(update.at("artifacts").as_list()[0].get("mime_type"), rt::Value("image/png"));

  // An empty metadata map is treated as none given, so the key is left out here too.
  EXPECT_FALSE(update_of(create_artifact_command("r", rt::Value("x"), "a.txt", "", {}, rt::make_map()))
                   .contains("metadata"));
  rt::Value delta = rt::make_map(rt::Map{{"k", 1}});
  rt::Map with_delta = update_of(create_artifact_command("r", rt::Value("x"), "a.txt", "", {}, delta));
  EXPECT_EQ(with_delta.keys().back(), "metadata");
  // The caller's metadata goes into the update as the same object, under the last key.
  EXPECT_TRUE(with_delta.at("metadata").is(delta));

  // The shared handler builds each time and keeps nothing.
  auto again =
      update_of(create_artifact_command("Chart ready", rt::Value(rt::Bytes(kPngBytes)), "chart.png"));
  EXPECT_EQ(again.at("result"), rt::Value("Chart ready"));
  // The same command was built twice above, and its second result was still the caller's text.
  // With deduplication on, it would have been the cached-artifact message and this size would not
  // be 0.
  EXPECT_EQ(_default_handler().get_cache_size(), 0);
}

TEST(ArtifactCommandTest, MultipleArtifactsFromRecordsAndMappings) {
  // One item is a validated record and the other a plain map, to show that a list may mix them and
  // both come out as payload maps.
  auto record = std::make_shared<Artifact>(Artifact::model_validate(
      rt::Map{{"data", "QQ=="}, {"name", "a.bin"}, {"mime_type", "application/octet-stream"}}));
  rt::Value items = rt::Value::list(
      {rt::Value(record),
       rt::Map{{"data", "QUJD"}, {"name", "b.txt"}, {"mime_type", "text/plain"}, {"extra", 1}}});
  rt::Map update = update_of(create_multiple_artifacts_command("two", items, rt::Map{{"m", true}}));
  EXPECT_EQ(update.keys(), (std::vector<std::string>{"result", "artifacts", "metadata"}));
  const rt::List& payloads = update.at("artifacts").as_list();
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0].get("name"), rt::Value("a.bin"));
  EXPECT_EQ(payloads[1].get("description"), rt::Value(""));
  // A map item goes through the Artifact model: the unknown key "extra" is dropped and the missing
  // description is filled with "", which leaves the six payload fields.
  EXPECT_FALSE(payloads[1].contains("extra"));
  EXPECT_EQ(payloads[1].as_map().size(), 6u);
}

TEST(ArtifactCommandTest, MultipleArtifactsRefusals) {
  // Null and an empty list are refused with the same error, so a command without artifacts cannot
  // be made this way.
  for (const rt::Value& none : {rt::Value(), rt::make_list()}) {
    try {
      create_multiple_artifacts_command("r", none);
      FAIL();
    } catch (const rt::ValueError& e) {
      EXPECT_STREQ(e.what(), "At least one of 'artifacts' must be provided and non-empty");
    }
  }
  try {
    // The item lacks "name" and has "artifact_name" instead. The model's ValidationError must come
    // out wrapped in a ValueError that keeps it as the cause. The ValidationError handler stands
    // first so that an unwrapped one cannot be taken for the wrapper.
    create_multiple_artifacts_command("r",
                                      rt::Value::list({rt::Map{{"data", "QQ=="}, {"artifact_name", "x"}}}));
    FAIL();
  } catch (const rt::ValidationError&) {
    FAIL() << "the validation error is wrapped";
  } catch (const rt::ValueError& e) {
    // rfind() with position 0 can match only at the start, so this asks for the message to begin
    // with the prefix.
    EXPECT_EQ(std::string(e.what()).rfind("Invalid artifact dict: ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("name"), std::string::npos);
    ASSERT_TRUE(e.cause());
    // An exception_ptr does not show its type, so the cause is rethrown to check it.
    EXPECT_THROW(std::rethrow_exception(e.cause()), rt::ValidationError);
  }
  rt::Value valid = rt::Map{{"data", "QQ=="}, {"name", "x"}, {"mime_type", "m"}};
  try {
    // The first item is valid, so the error comes from the string after it: one bad item refuses
    // the whole call.
    create_multiple_artifacts_command("r", rt::Value::list({valid, "text item"}));
    FAIL();
  } catch (const rt::TypeError& e) {
    EXPECT_STREQ(e.what(), "artifacts items must be Artifact or dict");
  }
}

TEST(ArtifactCommandTest, DelegationResponse) {
  // The item has just a name, which the model would refuse. It is accepted because the delegation
  // form hands the list on as the same object, without validating the items.
  rt::Value artifacts = rt::Value::list({rt::Map{{"name", "a"}}});
  rt::Map named = update_of(create_delegation_response_with_artifacts("Done", artifacts, "researcher"));
  EXPECT_EQ(named.at("result"), rt::Value("[researcher] Done"));
  EXPECT_TRUE(named.at("artifacts").is(artifacts));
  rt::Map plain = update_of(create_delegation_response_with_artifacts("Done", rt::make_list()));
  // An empty list leaves the "artifacts" key out, and without an agent name the message gets no
  // "[...]" prefix.
  EXPECT_EQ(plain.keys(), std::vector<std::string>{"result"});
  EXPECT_EQ(plain.at("result"), rt::Value("Done"));
}

TEST(ExtractArtifactsTest, ToleratesMissingKeys) {
  rt::Value list = rt::Value::list({rt::Map{{"name", "a"}}});
  struct Case {
    rt::Value result;
    std::string answer;
    size_t artifacts;
  };
  // A map without "output" is answered with its own printed text, while an "output" that is null
  // prints as "None" and 7 as "7". A missing or null artifacts entry becomes an empty list, so
  // callers get a list in each of these cases.
  const std::vector<Case> cases = {
      {rt::Value("plain"), "plain", 0},
      {rt::Value(rt::Map{{"x", 1}}), "{'x': 1}", 0},
      {rt::Value(rt::Map{{"output", "hi"}, {"full_final_state", rt::Map{}}}), "hi", 0},
      {rt::Value(rt::Map{{"output", "hi"}, {"full_final_state", rt::Map{{"artifacts", nullptr}}}}), "hi", 0},
      {rt::Value(rt::Map{{"output", nullptr}}), "None", 0},
      {rt::Value(rt::Map{{"output", 7}, {"full_final_state", rt::Map{{"artifacts", list}}}}), "7", 1},
  };
  for (const auto& c : cases) {
    auto [answer, artifacts] = extract_artifacts_from_agent_response(c.result);
    EXPECT_EQ(answer, c.answer);
    ASSERT_TRUE(artifacts.is_list());
    EXPECT_EQ(artifacts.as_list().size(), c.artifacts);
  }
  auto [answer, artifacts] = extract_artifacts_from_agent_response(
      rt::Map{{"output", "a"}, {"full_final_state", rt::Map{{"artifacts", list}}}});
  // Artifacts that are present come back as the very list in the state, not a copy.
  EXPECT_TRUE(artifacts.is(list));
  // Missing keys are tolerated but a wrong type is not: a string where the state map belongs
  // raises.
  EXPECT_THROW(extract_artifacts_from_agent_response(rt::Map{{"full_final_state", "oops"}}), rt::TypeError);
}

// ---- deprecated forms ----

class DeprecatedArtifactTest : public ::testing::Test {
 protected:
  // Attached to the logger that the deprecated forms warn on. The fixture is built anew for each
  // test, so no messages carry over from one test to the next.
  ornil::testing::LogCapture capture{logging::get_logger("ornil_agents.utils.deprecation")};

  // Wants exactly one warning since the last check, naming the deprecated function, the version
  // and the replacement. Call it straight after each deprecated call: it clears the capture at the
  // end, and without that the next check would count two.
  void expect_one_warning(const std::string& name, const std::string& reason) {
    auto messages = capture.messages(logging::WARNING);
    ASSERT_EQ(messages.size(), 1u) << name;
    EXPECT_NE(messages[0].find(name), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("0.5.0"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find(reason), std::string::npos) << messages[0];
    capture.handler().clear();
  }
};

TEST_F(DeprecatedArtifactTest, ResponsesWarnOnEveryCallAndKeepTheirShapes) {
  // Two rounds, because a warning given just once per process would pass the first and fail the
  // second.
  for (int call = 0; call < 2; ++call) {
    rt::Map response = create_artifact_response("r", rt::Value("x"), "a.txt");
    expect_one_warning("create_artifact_response",
                       "Use create_artifact_command(...) which returns a Command update.");
    EXPECT_EQ(response.keys(), (std::vector<std::string>{"result", "artifacts"}));
    EXPECT_EQ(response.at("artifacts").as_list().size(), 1u);

    rt::Map text = create_text_artifact_response("r", "QUJD", "a.png");
    expect_one_warning("create_text_artifact_response",
                       "Use create_artifact_command(...) which handles text and binary.");
    // This form answers with one map under "artifact", where create_artifact_response above gives
    // a list under "artifacts".
    EXPECT_EQ(text.keys(), (std::vector<std::string>{"result", "artifact"}));
    EXPECT_EQ(payload_of(text).at("data"), rt::Value("QUJD"));

    // A plain string is accepted as an item and the list comes back as the same object.
    // create_multiple_artifacts_command refuses such an item with a TypeError.
    rt::Value list = rt::Value::list({"anything"});
    rt::Map many = create_multiple_artifacts_response("r", list);
    expect_one_warning("create_multiple_artifacts_response",
                       "Use create_artifact_command(...) and compose updates instead of dict responses.");
    EXPECT_TRUE(many.at("artifacts").is(list));
  }
}

TEST_F(DeprecatedArtifactTest, HandlerMethodsWarnAndDelegate) {
  ArtifactHandler handler;
  for (int call = 0; call < 2; ++call) {
    // Deduplication is off so that this call and the create_artifact call it is compared with both
    // build and both answer "r".
    rt::Map file =
        handler.create_file_artifact("r", rt::Value(rt::Bytes("hi")), "a.png", "", std::nullopt, false);
    expect_one_warning("create_file_artifact", "Use create_artifact(...) which handles text and binary.");
    // create_artifact must not warn itself: a warning left here would be counted with the next
    // one, and the check after create_text_artifact would find two.
    EXPECT_EQ(file,
              handler.create_artifact("r", rt::Value(rt::Bytes("hi")), "a.png", "", std::nullopt, false));

    rt::Map text = handler.create_text_artifact("r", "QUJD", "a.png", "", std::nullopt, false);
    expect_one_warning("create_text_artifact", "Use create_artifact(...) which handles text and binary.");
    EXPECT_EQ(payload_of(text).at("data"), rt::Value("QUJD"));
  }
}

}  // namespace
