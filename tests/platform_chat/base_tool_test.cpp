/*
 * Runs tools derived from BaseTool through invoke() and checks what comes back, which events the
 * callback handler hears, and which arguments and configuration reach the tool body. A probe tool
 * with an exchangeable body does most of the work: a call is announced to the handler, its input
 * is turned into arguments by the schema, the body runs, and an end or error event closes it. The
 * second half covers the optional abilities a tool may declare: a configuration schema, a
 * streaming run and a reference formatter.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/chat/base_tool.hpp"
#include "platform/chat/runnable_config.hpp"
#include "platform/chat/structured_tool.hpp"
#include "platform/chat/tool_exception.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/record.hpp"
#include "tests/platform_chat/recording_handler.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
using chat_test::RecordingHandler;

// The single field is what lets a bare text be used as input, since it can only mean the query.
// Forbidding extras turns an undeclared key into a validation error.
lc::ToolSchema query_schema() {
  return lc::ToolSchema::Builder("QueryInput")
      .field("query", lc::arg_string("What to ask"), true)
      .forbid_extra()
      .build();
}

// A tool whose body the test chooses, recording the arguments and configuration it was given.
class ProbeTool : public lc::BaseTool {
 public:
  // Returns its arguments as the output unless a test puts another body in.
  std::function<rt::Value(const rt::Map&)> body = [](const rt::Map& args) { return rt::Value(args); };
  // Filled only when a call gets as far as the body, so an empty list proves that the input was
  // refused before it.
  std::vector<rt::Map> seen_args;
  std::vector<lc::RunnableConfig> seen_configs;

  explicit ProbeTool(std::string name = "probe", lc::ToolSchema schema = query_schema())
      : BaseTool(std::move(name), "A probe", std::move(schema)) {}
  std::string type_name() const override { return "ProbeTool"; }

 protected:
  // Both records are written before the body is called, so a body that throws still leaves its
  // arguments and configuration behind. What it throws leaves through the coroutine to BaseTool,
  // which decides whether it becomes a result.
  rt::Awaitable<rt::Value> arun(rt::Map args, lc::RunnableConfig config) override {
    seen_args.push_back(args);
    seen_configs.push_back(config);
    co_return body(args);
  }
};

// The handler ends up under the "callbacks" key, next to the metadata; the test of the
// configuration copy reads both keys.
lc::RunnableConfig config_with(std::shared_ptr<RecordingHandler> handler) {
  lc::RunnableConfig config = rt::Value::map({{"metadata", rt::Value::map({{"user", "ann"}})}});
  lc::add_config_callback(config, std::move(handler));
  return config;
}

// An output that is neither text, number nor container, to show that such objects pass through
// invoke() as well.
struct CommandLike : rt::Object {
  std::string type_name() const override { return "Command"; }
};

TEST(BaseTool, ReturnsAnyValueAndReportsTheEnd) {
  auto command = std::make_shared<CommandLike>();
  struct Case {
    const char* label;
    rt::Value output;
  };
  const Case cases[] = {
      {"text", rt::Value("done")},
      {"map", rt::Value::map({{"a", 1}})},
      {"list", rt::Value::list({1, "two"})},
      {"number", rt::Value(2.5)},
      {"none", rt::Value()},
      {"object", rt::Value(command)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto tool = std::make_shared<ProbeTool>();
    // Captures the case by reference, which holds because the tool is called within the same turn
    // of the loop.
    tool->body = [&](const rt::Map&) { return c.output; };
    auto handler = std::make_shared<RecordingHandler>();
    const rt::Value out = tool->invoke(rt::Value::map({{"query", "q"}}), config_with(handler));
    // Being the same object is enough, so the object case does not depend on how objects compare.
    EXPECT_TRUE(out.is(c.output) || out == c.output);
    // The start event shows the input as it was given, and the end event the output in its printed
    // form, so the text case ends with "end probe 'done'".
    EXPECT_EQ(handler->events,
              (std::vector<std::string>{"start probe {'query': 'q'}", "end probe " + c.output.repr()}));
  }
}

TEST(BaseTool, InputForms) {
  struct Case {
    const char* label;
    rt::Value input;
    rt::Value args;  // null: the call fails
    // Empty when the call is expected to succeed.
    const char* error_type;
  };
  const Case cases[] = {
      {"a mapping", rt::Value::map({{"query", "x"}}), rt::Value::map({{"query", "x"}}), ""},
      {"a text for the one argument", rt::Value("x"), rt::Value::map({{"query", "x"}}), ""},
      {"null is no arguments, so the required one is missing", rt::Value(), rt::Value(), "ValidationError"},
      {"a number is not an input", rt::Value(3), rt::Value(), "TypeError"},
      {"an undeclared key under a forbidding schema",
       rt::Value::map({{"query", "x"}, {"time_period", "week"}}), rt::Value(), "ValidationError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto tool = std::make_shared<ProbeTool>();
    auto handler = std::make_shared<RecordingHandler>();
    try {
      tool->invoke(c.input, config_with(handler));
      // Fails the test when a case that should have been refused comes through.
      ASSERT_FALSE(c.args.is_null());
      EXPECT_EQ(rt::Value(tool->seen_args.at(0)), c.args);
    } catch (const rt::Error& e) {
      EXPECT_EQ(e.type_name(), c.error_type) << e.what();
      // A refused input still gives two events: the start is reported before the input is checked,
      // and the error closes it.
      ASSERT_EQ(handler->events.size(), 2u);
      // rfind with position 0 tests for a prefix, so only the error's type is compared and not its
      // full text.
      EXPECT_EQ(handler->events[1].rfind(std::string("error probe ") + c.error_type, 0), 0u)
          << handler->events[1];
      EXPECT_TRUE(tool->seen_args.empty());
    }
  }
  // A text for a tool of two arguments cannot be placed.
  auto two = std::make_shared<ProbeTool>(
      "two",
      lc::ToolSchema::Builder("Two").field("a", lc::arg_string()).field("b", lc::arg_string()).build());
  EXPECT_THROW(two->invoke(rt::Value("x")), rt::ValueError);
}

TEST(BaseTool, ValidationErrorNamesTheArgument) {
  auto tool = std::make_shared<ProbeTool>();
  try {
    // A number is not converted to text for a string field. The message gives the number of errors
    // with the schema's name, then the field, then the reason.
    tool->invoke(rt::Value::map({{"query", 7}}));
    FAIL();
  } catch (const rt::ValidationError& e) {
    EXPECT_EQ(std::string(e.what()),
              "1 validation error for QueryInput\nquery\n  Input should be a valid string");
  }
}

TEST(BaseTool, EachCallGetsAShallowCopyOfTheConfiguration) {
  auto tool = std::make_shared<ProbeTool>();
  tool->body = [](const rt::Map&) { return rt::Value(); };
  lc::RunnableConfig config = config_with(std::make_shared<RecordingHandler>());
  tool->invoke(rt::Value("x"), config);
  ASSERT_EQ(tool->seen_configs.size(), 1u);
  // Refers into a vector that the second invoke below grows, so it must not be used after that
  // call.
  const lc::RunnableConfig& seen = tool->seen_configs[0];
  EXPECT_FALSE(seen.is(config));                               // the tool may set keys of its own copy
  EXPECT_TRUE(seen.at("metadata").is(config.at("metadata")));  // and still reads the run's metadata
  EXPECT_TRUE(seen.at("callbacks").is(config.at("callbacks")));

  tool->invoke(rt::Value("x"));  // no configuration: an empty one
  // The tool body gets an empty map rather than null, so it can look up keys without testing for
  // null first.
  EXPECT_EQ(tool->seen_configs[1], rt::Value(rt::Map{}));
}

TEST(BaseTool, ToolErrors) {
  struct Case {
    const char* label;
    // Only a ToolException is affected by this flag: when it is set, the exception's text becomes
    // the output of the call.
    bool handle_tool_error;
    std::function<rt::Value(const rt::Map&)> body;
    const char* result;  // the output, or the error's type and text
    const char* last_event;
  };
  // Results are compared in printed form, so a text has quotes and a raised error has none. A list
  // argument is first turned into the text ['a', 'b'], which then prints in double quotes because
  // it contains single ones.
  const Case cases[] = {
      {"a tool error propagates by default", false,
       [](const rt::Map&) -> rt::Value { throw lc::ToolException("server said no"); },
       "ToolException: server said no", "error probe ToolException: server said no"},
      {"a handled tool error becomes the result", true,
       [](const rt::Map&) -> rt::Value { throw lc::ToolException("server said no"); }, "'server said no'",
       "end probe 'server said no'"},
      {"a list argument reads as a list", true,
       [](const rt::Map&) -> rt::Value {
         throw lc::ToolException(rt::Value::list({"a", "b"}));
       },
       "\"['a', 'b']\"", "end probe \"['a', 'b']\""},
      {"other errors propagate even when tool errors are handled", true,
       [](const rt::Map&) -> rt::Value { throw rt::KeyError("gone"); }, "KeyError: 'gone'",
       "error probe KeyError: 'gone'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto tool = std::make_shared<ProbeTool>();
    tool->handle_tool_error = c.handle_tool_error;
    tool->body = c.body;
    auto handler = std::make_shared<RecordingHandler>();
    std::string result;
    try {
      result = tool->invoke(rt::Value("q"), config_with(handler)).repr();
    } catch (const rt::Error& e) {
      result = std::string(e.type_name()) + ": " + e.what();
    }
    EXPECT_EQ(result, c.result);
    // A handled error is reported to the handler as a normal end, not as an error; one that
    // propagates is reported as an error.
    EXPECT_EQ(handler->events.back(), c.last_event);
  }
}

TEST(BaseTool, CancellationPassesWithoutErrorCallback) {
  auto tool = std::make_shared<ProbeTool>();
  tool->body = [](const rt::Map&) -> rt::Value { throw rt::CancelledError(); };
  auto handler = std::make_shared<RecordingHandler>();
  EXPECT_THROW(tool->invoke(rt::Value("q"), config_with(handler)), rt::CancelledError);
  // Cancellation is not a tool failure: the start event stays without an end or error event to
  // match it. A handler cannot count on every start being closed.
  EXPECT_EQ(handler->events, std::vector<std::string>{"start probe 'q'"});
}

TEST(BaseTool, RenameInPlaceShowsToEveryHolder) {
  auto tool = std::make_shared<ProbeTool>("search");
  std::vector<lc::ToolPtr> agent_tools{tool};
  // A third holder of the same tool, through a pointer to its base class. No copy is made, so the
  // new name set through the agent's list must be visible here.
  rt::Value held(std::static_pointer_cast<rt::Object>(tool));
  agent_tools[0]->name = "openai_search";
  EXPECT_EQ(held.object_as<lc::BaseTool>()->name, "openai_search");
  auto handler = std::make_shared<RecordingHandler>();
  tool->invoke(rt::Value("q"), config_with(handler));
  // The name is read when the call is made, not when the tool was built.
  EXPECT_EQ(handler->events[0], "start openai_search 'q'");
}

TEST(BaseTool, EmptyNameIsRefused) {
  EXPECT_THROW(ProbeTool(""), rt::ValueError);
  auto tool = std::make_shared<ProbeTool>();
  // The name is a public field, so the constructor's check cannot cover a later change; invoke()
  // has to check again.
  tool->name.clear();
  EXPECT_THROW(tool->invoke(rt::Value("q")), rt::ValueError);
}

TEST(BaseTool, InvokeRefusesARunningLoop) {
  auto tool = std::make_shared<ProbeTool>();
  // invoke() blocks until the tool is done, so it refuses to start where a loop is already
  // running. The lambda's captures live in the lambda object and not in the coroutine, so `inside`
  // must stay alive until run_blocking returns.
  auto inside = [tool]() -> rt::Awaitable<void> {
    EXPECT_THROW(tool->invoke(rt::Value("q")), rt::RuntimeError);
    co_return;
  };
  rt::run_blocking(inside());
}

// ---- capability slots ----

struct LookupConfig : rt::Record<LookupConfig> {
  std::string api_key;
  int64_t limit = 5;
  // Lists the fields by the names a mapping uses. Only api_key is required; limit starts at 5.
  static void describe(rt::FieldTable& f) {
    f.field("api_key", &LookupConfig::api_key).required();
    f.field("limit", &LookupConfig::limit);
  }
};

// A record of another type without fields, used where a schema must tell its own records from
// foreign ones.
struct OtherConfig : rt::Record<OtherConfig> {
  static void describe(rt::FieldTable&) {}
};

class ConfiguredTool : public ProbeTool {
 public:
  using ProbeTool::ProbeTool;
  bool store_final_output() const override { return true; }

 protected:
  lc::ToolConfigSchemaPtr class_tool_config_schema() const override {
    // Built at the first call and then shared by all instances, so each call returns the same
    // pointer.
    static const lc::ToolConfigSchemaPtr schema = lc::make_tool_config_schema<LookupConfig>();
    return schema;
  }
};

TEST(ToolCapabilities, ConfigurationSchemaOnClassOrInstance) {
  ProbeTool plain;
  EXPECT_EQ(plain.tool_config_schema(), nullptr);
  EXPECT_FALSE(plain.store_final_output());

  ConfiguredTool declared;
  ASSERT_NE(declared.tool_config_schema(), nullptr);
  EXPECT_EQ(declared.tool_config_schema()->name(), "LookupConfig");
  EXPECT_TRUE(declared.store_final_output());

  auto other = lc::make_tool_config_schema<OtherConfig>();
  plain.set_tool_config_schema(other);
  EXPECT_EQ(plain.tool_config_schema(), other);
  // Setting null is not the same as never setting anything: an explicit null hides the schema of
  // the class, while an untouched instance falls back to it.
  declared.set_tool_config_schema(nullptr);  // the instance says "none" over its class
  EXPECT_EQ(declared.tool_config_schema(), nullptr);
  EXPECT_NE(ConfiguredTool().tool_config_schema(), nullptr);  // other instances keep the class's
}

TEST(ToolCapabilities, ConfigSchemaTurnsMappingsIntoRecords) {
  auto schema = lc::make_tool_config_schema<LookupConfig>();
  EXPECT_EQ(schema->field_names(), (std::vector<std::string>{"api_key", "limit"}));
  EXPECT_EQ(schema->required_field_names(), std::vector<std::string>{"api_key"});

  const rt::Value record = schema->from_config(rt::Value::map({{"api_key", "k"}, {"limit", 9}}));
  ASSERT_TRUE(schema->is_instance(record));
  EXPECT_EQ(record.object_as<LookupConfig>()->limit, 9);
  // Converting twice is harmless: the second call returns the same object instead of building a
  // new one.
  EXPECT_TRUE(schema->from_config(record).is(record));  // a record of the schema is kept as it is
  EXPECT_FALSE(schema->is_instance(rt::Value(std::make_shared<OtherConfig>())));

  try {
    // The mapping lacks the required api_key, and the error's location must name that field, with
    // the schema's name as its title.
    schema->from_config(rt::Value::map({{"limit", 1}}));
    FAIL();
  } catch (const rt::ValidationError& e) {
    EXPECT_EQ(e.title(), "LookupConfig");
    EXPECT_EQ(e.errors().at(0).loc, std::vector<std::string>{"api_key"});
  }
  try {
    // A value that is neither a mapping nor a record of the schema gets an error naming both
    // accepted forms and the type it was given.
    schema->from_config(rt::Value(3));
    FAIL();
  } catch (const rt::ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "Config must be an instance of LookupConfig or dict, got int");
  }

  // The attachment belongs to one instance.
  ConfiguredTool a, b;
  // Set on one of two instances of the same class, so that a value kept per class would show up on
  // the other.
  a.config_attachment = lc::ToolConfigAttachment{schema, record};
  EXPECT_TRUE(a.config_attachment.has_value());
  EXPECT_FALSE(b.config_attachment.has_value());
}

class StreamingTool : public ProbeTool {
 public:
  using ProbeTool::ProbeTool;
  bool has_streaming() const override { return true; }
  // Takes its arguments by value because they are read again after the first co_yield, when the
  // caller's temporary map may be gone.
  rt::AsyncStream<rt::Value> arun_streaming(rt::Map kwargs) override {
    // Built before the co_yield: GCC 12 cannot take a braced list inside a co_yield expression.
    rt::Value first = rt::Value::map({{"content", "working on " + kwargs.at("query").as_text()}});
    co_yield first;
    // The configuration arrives as an ordinary argument named "config" and is sent back in the
    // last chunk, so the test can see that it came through.
    rt::Value last = rt::Value::map({{"content", "done"}, {"config", kwargs.get("config")}});
    co_yield last;
  }
  bool has_reference_formatter() const override { return true; }
  rt::Value format_agent_reference(const rt::Value& output) override { return rt::Value::list({output}); }
};

TEST(ToolCapabilities, StreamingRunAndReferenceHook) {
  ProbeTool plain;
  EXPECT_FALSE(plain.has_streaming());
  // The base version throws at the call itself; no chunk has to be asked for first.
  // has_streaming() lets a caller find out without risking the exception.
  EXPECT_THROW(plain.arun_streaming({}), rt::NotImplementedError);
  EXPECT_FALSE(plain.has_reference_formatter());
  EXPECT_THROW(plain.format_agent_reference(rt::Value("x")), rt::NotImplementedError);

  StreamingTool streaming;
  EXPECT_TRUE(streaming.has_streaming());
  // Captures the tool by reference, so it has to finish while `streaming` and the lambda are still
  // in scope; run_blocking below sees to that. The loop ends when next() gives an empty result.
  auto collect = [&]() -> rt::Awaitable<rt::List> {
    rt::List chunks;
    auto stream = streaming.arun_streaming(rt::Map{{"query", "q"}, {"config", rt::Value::map({{"k", 1}})}});
    while (auto chunk = co_await stream.next()) chunks.push_back(*chunk);
    co_return chunks;
  };
  const rt::List chunks = rt::run_blocking(collect());
  EXPECT_EQ(rt::Value(chunks),
            rt::Value::list({rt::Value::map({{"content", "working on q"}}),
                             rt::Value::map({{"content", "done"}, {"config", rt::Value::map({{"k", 1}})}})}));
  // The hook's return value is passed on as it is, here the output wrapped in a list.
  EXPECT_EQ(streaming.format_agent_reference(rt::Value("out")), rt::Value::list({"out"}));
}

}  // namespace
