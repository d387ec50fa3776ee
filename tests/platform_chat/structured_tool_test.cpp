/*
 * Checks how StructuredTool wraps a C++ function: which signatures it accepts, where the function
 * runs, how errors and paired results come back, and what callbacks hear. Tests build a tool with
 * from_function and call invoke, which blocks until the result is there, for blocking and
 * asynchronous functions alike. Where events matter, a RecordingHandler travels in the run config
 * and is read after the call. Some tests change public fields such as handle_tool_error or
 * response_format after construction, and calls made later must follow them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/chat/runnable_config.hpp"
#include "platform/chat/structured_tool.hpp"
#include "platform/chat/tool_exception.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/value/errors.hpp"
#include "tests/platform_chat/recording_handler.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
using chat_test::RecordingHandler;
using lc::StructuredTool;

// A tool with this schema is invoked below both with a map, {"query": "q"}, and with a bare "q".
lc::ToolSchema plain_query_schema() {
  return lc::ToolSchema::Builder("QueryInput").field("query", lc::arg_string(), true).build();
}

// The nested user_id is what the functions taking a config read back, which proves that the
// caller's config reaches them.
lc::RunnableConfig run_config(std::shared_ptr<RecordingHandler> handler) {
  lc::RunnableConfig config = rt::Value::map({{"metadata", rt::Value::map({{"user_id", "u1"}})}});
  lc::add_config_callback(config, std::move(handler));
  return config;
}

// What each kind of function saw of the call.
TEST(StructuredTool, FromEveryKindOfFunction) {
  struct Case {
    const char* label;
    std::shared_ptr<StructuredTool> tool;
    bool is_async;
    const char* result;
  };
  // The signature of the function decides the kind of tool: an Awaitable result makes it
  // asynchronous, and a second parameter asks for the run configuration.
  const Case cases[] = {
      {"blocking, arguments only",
       StructuredTool::from_function(
           "t", "d", plain_query_schema(),
           [](const rt::Map& args) { return "sync " + args.at("query").as_text(); }),
       false, "'sync q'"},
      {"blocking, with the run configuration",
       StructuredTool::from_function("t", "d", plain_query_schema(),
                                     [](const rt::Map& args, const lc::RunnableConfig& config) {
                                       return args.at("query").as_text() + " for " +
                                              config.at("metadata").at("user_id").as_text();
                                     }),
       false, "'q for u1'"},
      {"asynchronous, arguments only",
       StructuredTool::from_function("t", "d", plain_query_schema(),
                                     [](rt::Map args) -> rt::Awaitable<rt::Value> {
                                       // The arguments are used after this await. Taking them by
                                       // value puts them in the coroutine frame, so they do not
                                       // depend on the caller's copy.
                                       co_await rt::sleep(0);
                                       co_return rt::Value("async " + args.at("query").as_text());
                                     }),
       true, "'async q'"},
      {"asynchronous, with the run configuration",
       StructuredTool::from_function(
           "t", "d", plain_query_schema(),
           [](rt::Map args, lc::RunnableConfig config) -> rt::Awaitable<rt::Value> {
             co_await rt::sleep(0);
             co_return rt::Value::list({args.at("query"), config.at("metadata").at("user_id")});
           }),
       true, "['q', 'u1']"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.tool->is_async(), c.is_async);
    // The configuration parameter is never an argument the model sees.
    EXPECT_EQ(c.tool->args_schema.field_names(), std::vector<std::string>{"query"});
    auto handler = std::make_shared<RecordingHandler>();
    // Compares reprs, so text results carry quotes and the same expected string also serves for
    // the end event checked next.
    EXPECT_EQ(c.tool->invoke(rt::Value::map({{"query", "q"}}), run_config(handler)).repr(), c.result);
    EXPECT_EQ(handler->events,
              (std::vector<std::string>{"start t {'query': 'q'}", std::string("end t ") + c.result}));
  }
}

TEST(StructuredTool, BlockingFunctionRunsOffTheLoopAndMayBlock) {
  // invoke is called on this thread, so its id stands for the loop's thread in the comparison
  // inside the tool function.
  const std::thread::id loop_thread = std::this_thread::get_id();
  auto tool = StructuredTool::from_function("t", "d", plain_query_schema(), [&](const rt::Map&) {
    // A blocking twin works here, which it would not on the loop's own thread.
    rt::run_blocking([]() -> rt::Awaitable<int> { co_return 0; }());
    // The answer is true only if the function ran on another thread, so the comparison is handed
    // out as the tool's own result.
    return rt::Value(std::this_thread::get_id() != loop_thread);
  });
  EXPECT_EQ(tool->invoke(rt::Value("q")), rt::Value(true));
}

TEST(StructuredTool, ErrorsOfTheFunctionReachTheCaller) {
  auto sync_tool = StructuredTool::from_function(
      "s", "d", plain_query_schema(), [](const rt::Map&) -> rt::Value { throw lc::ToolException("bad"); });
  auto async_tool =
      StructuredTool::from_function("a", "d", plain_query_schema(), [](rt::Map) -> rt::Awaitable<rt::Value> {
        // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
        // exception is therefore kept in the awaitable and comes out when it is awaited, not when
        // the function is called.
        throw rt::ValueError("worse");
        co_return rt::Value();
      });
  EXPECT_THROW(sync_tool->invoke(rt::Value("q")), lc::ToolException);
  EXPECT_THROW(async_tool->invoke(rt::Value("q")), rt::ValueError);
  // With the flag set, the same ToolException no longer reaches the caller: its message "bad"
  // becomes the result of the call.
  sync_tool->handle_tool_error = true;
  EXPECT_EQ(sync_tool->invoke(rt::Value("q")), rt::Value("bad"));
}

TEST(StructuredTool, MetadataAndMcpStyleSchema) {
  // Two required integers described as plain JSON schema instead of through the Builder. A call
  // with 2 and 3 gives 5, and one that leaves out b is refused with a ValidationError.
  const rt::Value input_schema =
      rt::Value::map({{"type", "object"},
                      {"properties", rt::Value::map({{"a", rt::Value::map({{"type", "integer"}})},
                                                     {"b", rt::Value::map({{"type", "integer"}})}})},
                      {"required", rt::Value::list({"a", "b"})}});
  auto tool = StructuredTool::from_function(
      "add", "Adds", lc::ToolSchema::from_json_schema(input_schema.as_map()),
      [](rt::Map args) -> rt::Awaitable<rt::Value> {
        co_return rt::Value(args.at("a").as_int() + args.at("b").as_int());
      },
      rt::Map{{"readOnlyHint", true}});
  EXPECT_EQ(tool->invoke(rt::Value::map({{"a", 2}, {"b", 3}})), rt::Value(5));
  ASSERT_TRUE(tool->metadata.has_value());
  EXPECT_EQ(tool->metadata->get("readOnlyHint"), rt::Value(true));
  EXPECT_THROW(tool->invoke(rt::Value::map({{"a", 2}})), rt::ValidationError);
  // An empty function is refused by the constructor, so the mistake shows when the tool is built
  // and not at its first call.
  EXPECT_THROW(StructuredTool("x", "d", plain_query_schema(), StructuredTool::SyncFunction{}),
               rt::ValueError);
}

// The caller of ainvoke gets the content of the pair; the function itself still gives both halves,
// and a function that returns no pair fails the call, naming the tool.
TEST(StructuredTool, ContentAndArtifactResponseFormat) {
  // The result is captured by value because the function lives on in the tool after make has
  // returned.
  auto make = [](rt::Value result) {
    auto tool =
        StructuredTool::from_function("shot", "d", plain_query_schema(),
                                      [result](rt::Map) -> rt::Awaitable<rt::Value> { co_return result; });
    tool->response_format = lc::ResponseFormat::content_and_artifact;
    return tool;
  };
  const rt::Value artifact = rt::Value::list({rt::Value::map({{"type", "image"}})});
  // The pair is a two-element list, content first and artifact second.
  auto pair = make(rt::Value::list({"a picture", artifact}));
  auto handler = std::make_shared<RecordingHandler>();
  EXPECT_EQ(pair->invoke(rt::Value("q"), run_config(handler)), rt::Value("a picture"));
  // The end event carries the content alone, the same value the caller gets, so handlers do not
  // see the artifact through it.
  EXPECT_EQ(handler->events, (std::vector<std::string>{"start shot 'q'", "end shot 'a picture'"}));
  // Calls the wrapped function directly, past the step that splits the pair, which is how a caller
  // that needs the artifact gets both halves.
  rt::Value whole = rt::run_blocking(pair->coroutine()(rt::Map{{"query", "q"}}, {}));
  EXPECT_EQ(whole.as_list().at(1), artifact);

  // Three ways of not being a pair: bare text, a list with one element, and a null value.
  for (const rt::Value& bad : {rt::Value("only content"), rt::Value::list({"one"}), rt::Value()}) {
    SCOPED_TRACE(bad.repr());
    try {
      make(bad)->invoke(rt::Value("q"));
      ADD_FAILURE() << "no error";
    } catch (const rt::ValueError& e) {
      // rfind with position 0 tests for a prefix, so the wording after it is left open.
      EXPECT_EQ(std::string(e.what()).rfind("Tool 'shot' has the response format 'content_and_artifact'", 0),
                0u)
          << e.what();
    }
  }
}

}  // namespace
