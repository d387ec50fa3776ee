// Retry settings, reference chunks and the core logger manager.
#include <gtest/gtest.h>

#include "platform/core/chunk.hpp"
#include "platform/core/logger_manager.hpp"
#include "platform/core/retry.hpp"
#include "tests/support/log_capture.hpp"

namespace ornil_core {
namespace {

namespace rt = ornil::rt;

TEST(RetryConfigTest, DefaultsAndNamedSettings) {
  RetryConfig fresh;
  EXPECT_EQ(fresh.max_retries, 5);
  EXPECT_EQ(fresh.timeout, 240.0);

  // A partial mapping is enough: fields that are not named keep their defaults, as the full dump
  // below shows.
  RetryConfig two = RetryConfig::model_validate(rt::Map{{"max_retries", 2}});
  EXPECT_EQ(two.max_retries, 2);
  EXPECT_EQ(two.timeout, 240.0);
  EXPECT_EQ(two.model_dump(),
            (rt::Map{{"max_retries", 2}, {"timeout", 240.0}, {"base_delay", 0.5}, {"max_delay", 8.0}}));

  // The shared default is one record: holders see each other's changes, as they share it.
  EXPECT_EQ(default_retry_config().get(), default_retry_config().get());
  EXPECT_EQ(default_retry_config()->max_retries, 5);
  EXPECT_EQ(default_retry_config()->timeout, 240.0);
}

// An unknown key is an error rather than ignored, so a misspelt setting cannot pass unnoticed.
// Zero is refused as a timeout, and so is infinity, although both are numbers.
TEST(RetryConfigTest, RefusesUnknownKeysAndValuesOutOfRange) {
  struct Case {
    const char* name;
    rt::Map input;
    const char* field;
  };
  for (const auto& c : std::vector<Case>{
           {"unknown key", {{"retries", 3}}, "retries"},
           {"negative retries", {{"max_retries", -1}}, "max_retries"},
           {"zero timeout", {{"timeout", 0}}, "timeout"},
           {"infinite timeout", {{"timeout", std::numeric_limits<double>::infinity()}}, "timeout"},
           {"text timeout", {{"timeout", "soon"}}, "timeout"},
           {"negative delay", {{"base_delay", -0.1}}, "base_delay"},
       }) {
    try {
      RetryConfig::model_validate(c.input);
      // Reached only when the input was accepted. The failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const rt::ValidationError& e) {
      // The message has to name the offending field; the rest of its wording is left open.
      EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

TEST(RetryConfigTest, BackoffDoublesUpToTheCap) {
  // With a base of 1.0 and a cap of 5.0, retries 1, 2 and 3 wait 1, 2 and 4. Retry 4 would wait 8
  // and is cut to 5, and retry 0 does not wait at all. Retry 1000 checks that a very large count
  // still comes out at the cap.
  RetryConfig config = RetryConfig::model_validate(rt::Map{{"base_delay", 1.0}, {"max_delay", 5.0}});
  struct Case {
    int64_t retry;
    double delay;
  };
  for (const auto& c : std::vector<Case>{{0, 0.0}, {1, 1.0}, {2, 2.0}, {3, 4.0}, {4, 5.0}, {1000, 5.0}})
    EXPECT_EQ(config.backoff_delay(c.retry), c.delay) << "retry " << c.retry;
}

struct SourcedChunk : Chunk {};  // a producer's own subtype still counts as a chunk

TEST(ChunkTest, KeepsContentAndMetadataAsGiven) {
  rt::Value metadata = rt::make_map({{"source", "web"}, {"rank", 1}});
  auto text = Chunk::make("hello", metadata);
  EXPECT_EQ(text->content, rt::Value("hello"));
  // Tests identity, not equality: the chunk refers to the mapping it was given, so a change made
  // through either one is visible in the other.
  EXPECT_TRUE(text->metadata.is(metadata)) << "the caller's own mapping";

  auto bytes = Chunk::make(rt::Bytes("hello"));
  EXPECT_TRUE(bytes->content.is_bytes());
  EXPECT_FALSE(bytes->content == text->content) << "bytes never equal text";
  // Metadata that is left out becomes an empty mapping, not null, while the id below does stay
  // null.
  EXPECT_EQ(bytes->metadata, rt::Value(rt::make_map()));

  rt::Map dump = bytes->model_dump();
  EXPECT_EQ(dump.keys(), (std::vector<std::string>{"id", "content", "metadata", "score"}));
  EXPECT_TRUE(dump.at("content").is_bytes()) << "the dump keeps bytes as bytes";
  EXPECT_TRUE(dump.at("id").is_null());

  // Validation from a mapping fills in the missing metadata in the same way, so the dump has all
  // four keys although only three were given.
  Chunk full = Chunk::model_validate(rt::Map{{"id", "c1"}, {"content", "x"}, {"score", 0.75}});
  EXPECT_EQ(full.model_dump(),
            (rt::Map{{"id", "c1"}, {"content", "x"}, {"metadata", rt::make_map()}, {"score", 0.75}}));
  EXPECT_EQ(full.repr(), "Chunk(id='c1', content='x', metadata={}, score=0.75)");
}

TEST(ChunkTest, RecognisedByTypeIncludingSubtypes) {
  rt::Value chunk(Chunk::make("a"));
  rt::Value sub(std::make_shared<SourcedChunk>());
  // Has the fields of a chunk but is a plain mapping. Recognition goes by the object's type, so
  // the cast must give null.
  rt::Value other = rt::make_map({{"content", "a"}, {"metadata", rt::make_map()}});
  EXPECT_NE(chunk.object_as<Chunk>(), nullptr);
  EXPECT_NE(sub.object_as<Chunk>(), nullptr);
  EXPECT_EQ(other.object_as<Chunk>(), nullptr);
}

TEST(ChunkTest, RefusesContentThatIsNotTextOrBytesAndMetadataThatIsNoMapping) {
  struct Case {
    const char* name;
    rt::Map input;
    const char* field;
  };
  // Null content is refused just like missing content, and an empty list does not pass for empty
  // metadata.
  for (const auto& c : std::vector<Case>{
           {"no content", {{"metadata", rt::make_map()}}, "content"},
           {"number content", {{"content", 3}}, "content"},
           {"list content", {{"content", rt::make_list({"a"})}}, "content"},
           {"null content", {{"content", nullptr}}, "content"},
           {"text metadata", {{"content", "a"}, {"metadata", "m"}}, "metadata"},
           {"list metadata", {{"content", "a"}, {"metadata", rt::make_list()}}, "metadata"},
       }) {
    try {
      Chunk::model_validate(c.input);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const rt::ValidationError& e) {
      EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

TEST(ChunkTest, CanBeGivenInvalidValuesAfterConstruction) {
  // Reference validation is tested against such chunks, so the record must hold them.
  auto chunk = Chunk::make("a");
  // Plain assignment runs no checks, unlike model_validate, and model_dump then passes the values
  // on as they are.
  chunk->content = 42;
  chunk->metadata = "not a mapping";
  EXPECT_EQ(chunk->model_dump().at("content"), rt::Value(42));
  EXPECT_EQ(chunk->model_dump().at("metadata"), rt::Value("not a mapping"));
}

TEST(CoreLoggerManagerTest, HandsOutTheFacilitysLoggersAndConfiguresNothing) {
  namespace logging = rt::logging;
  // Counted before the manager exists, so the comparison further down would reveal a handler added
  // by its construction or by get_logger.
  auto root_handlers = logging::root_logger().handlers().size();
  LoggerManager manager;
  logging::Logger& logger = manager.get_logger("ornil_agents.credentials.manager");
  EXPECT_EQ(&logger, &logging::get_logger("ornil_agents.credentials.manager"));
  // A second, temporary manager returns the same logger object, so the loggers do not belong to
  // the manager and outlive it.
  EXPECT_EQ(&LoggerManager().get_logger("ornil_agents.credentials.manager"), &logger);
  EXPECT_EQ(&manager.get_logger(""), &logging::root_logger());
  EXPECT_EQ(logging::root_logger().handlers().size(), root_handlers);

  // Created after the handler counts have been compared. The debug message has to arrive too, with
  // its argument filled in.
  ornil::testing::LogCapture capture;
  logger.debug("looking up %s", "openai");
  logger.info("found");
  logger.warning("missing");
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"looking up openai", "found", "missing"}));
}

}  // namespace
}  // namespace ornil_core
