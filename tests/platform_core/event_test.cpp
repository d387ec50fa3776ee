// The event emitter and its stream handler, on the runtime's loop.
#include <functional>

#include <gtest/gtest.h>

#include "platform/core/stream_event_handler.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/value/json.hpp"

namespace ornil_core {
namespace {

namespace rt = ornil::rt;

// Reads the whole stream.
rt::Awaitable<std::vector<std::string>> read_all(rt::AsyncStream<std::string> stream) {
  // The stream is a by-value parameter, so it is moved into this coroutine's frame and stays open
  // until the reading is done, whatever the caller does with its own variable.
  std::vector<std::string> items;
  while (auto item = co_await stream.next()) items.push_back(std::move(*item));
  co_return items;
}

// The values a reader of either kind, opened before `produce` runs, reads from `handler` (`produce`
// closes the emitter).
rt::Awaitable<rt::List> read_values(StreamEventHandler& handler, bool as_events,
                                    std::function<rt::Awaitable<void>()> produce) {
  rt::List got;
  // Both branches reduce what they read to bare values, so a test can compare the two kinds of
  // reader with one expected list. An event carries its value directly, while a stream item is
  // JSON text whose "value" has to be parsed out.
  if (as_events) {
    // The reader is opened before produce() is awaited because the handler keeps nothing while no
    // reader is open. Opened afterwards, it would miss the events. Reading after the producer has
    // closed the emitter still yields what was queued.
    rt::AsyncStream<Event> read = handler.events();
    co_await produce();
    while (auto event = co_await read.next()) got.push_back(event->value);
    co_return got;
  }
  rt::AsyncStream<std::string> read = handler.stream();
  co_await produce();
  while (auto text = co_await read.next()) got.push_back(rt::parse_json(*text).get("value"));
  co_return got;
}

// Keeps each value it is handed and counts the calls to close(), which lets a test tell what the
// emitter passes on to its handlers from what it holds back. Neither method suspends.
class NamedHandler : public EventHandler {
 public:
  using EventHandler::EventHandler;
  rt::Awaitable<void> handle(const Event& event) override {
    seen.push_back(event.value);
    co_return;
  }
  rt::Awaitable<void> close() override {
    ++closes;
    co_return;
  }
  std::vector<rt::Value> seen;
  int closes = 0;
};

TEST(EventEmitterTest, ExposesItsHandlersAndPassesEachEventToAll) {
  auto plain = std::make_shared<NamedHandler>("plain");
  auto stream = std::make_shared<StreamEventHandler>("agent_A2AStreamHandler");
  EventEmitter emitter({plain, stream});
  ASSERT_EQ(emitter.handlers().size(), 2u);
  EXPECT_EQ(emitter.handlers()[0], plain);
  EXPECT_EQ(emitter.handlers()[1], stream);
  // How an agent finds its stream handler: the first handler of that class.
  std::shared_ptr<StreamEventHandler> found;
  // The cast of the plain handler gives null, so the loop goes on and stops at the second entry.
  // If no handler were of the class, `found` would end up null.
  for (const auto& h : emitter.handlers())
    if ((found = std::dynamic_pointer_cast<StreamEventHandler>(h))) break;
  EXPECT_EQ(found, stream);
  EXPECT_EQ(found->name(), "agent_A2AStreamHandler");

  // The closure is a temporary of this full expression, so it lives until rt::run has returned and
  // the coroutine can use its reference captures throughout. The same holds for the other lambdas
  // called in place inside rt::run.
  auto items = rt::run([&]() -> rt::Awaitable<std::vector<std::string>> {
    rt::AsyncStream<std::string> read = stream->stream();
    co_await emitter.emit(rt::Value("a"));
    rt::Value status = rt::make_map({{"k", 1}});  // GCC 12 cannot take a braced list inside co_await
    co_await emitter.emit(status, EventType::STATUS, EventLevel::DEBUG);
    co_await emitter.close();
    co_return co_await read_all(std::move(read));
  }());
  EXPECT_EQ(plain->seen, (std::vector<rt::Value>{"a", rt::make_map({{"k", 1}})}));
  // The items are compared as exact text, so the key order type, level, value and the space after
  // each colon and comma are part of the expectation. The first event was emitted without a type
  // or level, which gives "data" and "info".
  const std::vector<std::string> expected{
      std::string(R"({"type": "data", "level": "info", "value": "a"})"),
      std::string(R"({"type": "status", "level": "debug", "value": {"k": 1}})")};
  EXPECT_EQ(items, expected);
}

TEST(StreamEventHandlerTest, EachItemIsTheJsonTextOfAnObjectWithValue) {
  struct Case {
    const char* name;
    rt::Value value;
    // Differs from `value` only for bytes, which JSON cannot hold: the bytes "ab" come back as the
    // text b'ab'.
    rt::Value read_back;  // "value" of the parsed item
  };
  const std::vector<Case> cases{
      {"token", "Hel", "Hel"},
      {"empty token", "", ""},
      {"non-ASCII token", "caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"quotes and line breaks", "say \"hi\"\n", "say \"hi\"\n"},
      {"mapping", rt::make_map({{"tool", "search"}}), rt::make_map({{"tool", "search"}})},
      {"number", 3, 3},
      {"null", nullptr, nullptr},
      {"bytes, as their text form", rt::Bytes("ab"), "b'ab'"},
  };
  auto handler = std::make_shared<StreamEventHandler>("h");
  EventEmitter emitter({handler});
  auto items = rt::run([&]() -> rt::Awaitable<std::vector<std::string>> {
    rt::AsyncStream<std::string> read = handler->stream();
    for (const auto& c : cases) co_await emitter.emit(c.value);
    co_await emitter.close();
    co_return co_await read_all(std::move(read));
  }());
  // Stops the test on a wrong count, since the loop below indexes both vectors with the same i. An
  // empty token must still produce an item of its own for the counts to agree.
  ASSERT_EQ(items.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    rt::Value parsed = rt::parse_json(items[i]);
    EXPECT_EQ(parsed.get("value"), cases[i].read_back) << cases[i].name << ": " << items[i];
  }
}

// The value path: each event itself, its value as emitted (bytes stay bytes, no JSON text made), a
// mapping changed by its producer after the emit arriving as it was.
TEST(StreamEventHandlerTest, EventsGivesEachEventWithItsValueAsEmitted) {
  struct Case {
    const char* name;
    rt::Value value;
    EventType type;
    EventLevel level;
  };
  const std::vector<Case> cases{
      {"token", "Hel", EventType::DATA, EventLevel::INFO},
      {"non-ASCII token", "caf\xc3\xa9", EventType::DATA, EventLevel::INFO},
      {"mapping", rt::make_map({{"tool", "search"}}), EventType::STATUS, EventLevel::DEBUG},
      {"bytes", rt::Bytes("ab"), EventType::RESPONSE, EventLevel::WARNING},
      {"number", 3, EventType::DATA, EventLevel::INFO},
      {"null", nullptr, EventType::DATA, EventLevel::ERROR},
  };
  auto handler = std::make_shared<StreamEventHandler>("h");
  EventEmitter emitter({handler});
  auto events = rt::run([&]() -> rt::Awaitable<std::vector<Event>> {
    rt::AsyncStream<Event> read = handler->events();
    for (const auto& c : cases) co_await emitter.emit(c.value, c.type, c.level);
    // Nothing has been read up to here. Closing does not discard the queued events: the reader
    // gets them in the order of the emits and only then the end of the stream.
    co_await emitter.close();
    std::vector<Event> got;
    while (auto event = co_await read.next()) got.push_back(std::move(*event));
    co_return got;
  }());
  ASSERT_EQ(events.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(events[i].value, cases[i].value) << cases[i].name;
    EXPECT_EQ(events[i].type, cases[i].type) << cases[i].name;
    EXPECT_EQ(events[i].level, cases[i].level) << cases[i].name;
  }

  // Repeated for both readers, because the value must be fixed at the time of the emit whether it
  // is delivered as an event or as JSON text.
  for (bool as_events : {true, false}) {
    SCOPED_TRACE(as_events ? "events()" : "stream()");
    auto changing = std::make_shared<StreamEventHandler>("h");
    EventEmitter to_changing({changing});
    const rt::List read = rt::run(read_values(*changing, as_events, [&]() -> rt::Awaitable<void> {
      rt::Value step = rt::make_map({{"steps", rt::Value::list({rt::Value("search")})}});
      co_await to_changing.emit(step);
      // The two changes reach different depths: one adds a key to the mapping itself, the other
      // appends to the list inside it. A copy of the outer mapping alone would let the second show
      // up as ["search", "changed"]. Both happen after the emit has finished and before anything
      // is read.
      step.as_map().set("tool", "changed");
      step.get("steps").as_list().push_back(rt::Value("changed"));
      co_await to_changing.close();
    }));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], rt::make_map({{"steps", rt::Value::list({rt::Value("search")})}}));
  }
}

// A value JSON cannot write fails the emit that gave it, whichever kind of reader is open; the
// reader never sees it and reads on.
TEST(StreamEventHandlerTest, AnEventJsonCannotWriteFailsItsEmit) {
  struct Case {
    const char* name;
    // A function rather than a value, so that each kind of reader gets a freshly built one. The
    // end of the loop body changes the mapping it was given, and a shared value would no longer be
    // circular the second time round.
    std::function<rt::Value()> value;
  };
  const std::vector<Case> cases{
      {"text that is not UTF-8", [] { return rt::Value("bad \xff"); }},
      {"a mapping holding such text",
       [] {
         return rt::make_map({{"k", "bad \xff"}});
       }},
      {"a circular mapping",
       [] {
         rt::Value self = rt::make_map();
         // Stores the mapping inside itself, so writing it out would never reach an end.
         self.as_map().set("self", self);
         return self;
       }},
  };
  for (bool as_events : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (as_events ? ", events()" : ", stream()"));
      auto handler = std::make_shared<StreamEventHandler>("h");
      EventEmitter emitter({handler});
      rt::Value bad = c.value();
      // Set only when the emit itself throws, which separates an error raised to the producer from
      // one raised to the reader. The emit of "next" then shows that the emitter and the open
      // reader both go on working after the refusal.
      bool refused = false;
      const rt::List read = rt::run(read_values(*handler, as_events, [&]() -> rt::Awaitable<void> {
        try {
          co_await emitter.emit(bad);
        } catch (const rt::ValueError&) {
          refused = true;
        }
        co_await emitter.emit(rt::Value("next"));
        co_await emitter.close();
      }));
      EXPECT_TRUE(refused);
      EXPECT_EQ(read, (rt::List{rt::Value("next")}));
      // A mapping that holds itself would keep itself alive, so the reference is replaced by null.
      // For the other mapping this merely adds an unused key, and plain text is skipped.
      if (bad.is_map()) bad.as_map().set("self", nullptr);  // breaks the cycle
    }
  }
}

TEST(StreamEventHandlerTest, ItemsCanBeReadWhileTheEmitterKeepsEmitting) {
  // The producer emits its second item only after the reader has the first: with a stream that
  // yielded nothing before close, only the watchdog would end the run, and the test fails.
  auto handler = std::make_shared<StreamEventHandler>("h");
  auto emitter = std::make_shared<EventEmitter>(std::vector<EventHandlerPtr>{handler});
  bool watchdog_fired = false;
  rt::Event first_read;  // outside the run: a producer still waiting on it is cancelled only after the run
  auto items = rt::run([&]() -> rt::Awaitable<std::vector<std::string>> {
    // Named lambdas: their captures must outlive the work they start.
    auto produce = [&]() -> rt::Awaitable<void> {
      co_await emitter->emit(rt::Value("one"));
      // Holds back "two" until the loop below has read "one" and set the event.
      co_await first_read.wait();
      co_await emitter->emit(rt::Value("two"));
      co_await emitter->close();
    };
    auto watchdog = [&]() -> rt::Awaitable<void> {
      co_await rt::sleep(30);
      watchdog_fired = true;
      // Closing ends the stream, so the reading loop finishes and the failure shows up in the
      // expectations instead of as a hang.
      co_await emitter->close();
    };
    rt::Task<void> producer = rt::spawn(produce());
    rt::Task<void> guard = rt::spawn(watchdog());
    std::vector<std::string> seen;
    // There is no await between the spawns and this line. If the producer emitted "one" before the
    // stream was open, the item would not be kept, and the producer would wait for a first read
    // that never comes.
    auto stream = handler->stream();
    while (auto item = co_await stream.next()) {
      seen.push_back(rt::parse_json(*item).get("value").as_text());
      first_read.set();
    }
    // Ends the pending 30-second sleep once the stream is finished, so the watchdog cannot set its
    // flag any more.
    guard.cancel();
    co_return seen;
  }());
  EXPECT_FALSE(watchdog_fired);
  EXPECT_EQ(items, (std::vector<std::string>{"one", "two"}));
}

TEST(StreamEventHandlerTest, CloseEndsAReaderThatIsWaiting) {
  auto handler = std::make_shared<StreamEventHandler>("h");
  EventEmitter emitter({handler});
  auto items = rt::run([&]() -> rt::Awaitable<std::vector<std::string>> {
    std::vector<std::string> read;
    // The stream is opened inside the reader's own coroutine, so it does not exist until that task
    // has run. Without the sleep(0) below, "last" could be emitted with no stream open and be
    // lost.
    auto reader = [&]() -> rt::Awaitable<void> { read = co_await read_all(handler->stream()); };
    rt::Task<void> reading = rt::spawn(reader());
    co_await rt::sleep(0);  // the reader is now waiting on an empty queue
    co_await emitter.emit(rt::Value("last"));
    co_await emitter.close();
    // `read` is assigned only when read_all has seen the end of the stream, so the task has to
    // finish before the vector is returned.
    co_await reading.wait();
    co_return read;
  }());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(handler->closed());
}

TEST(EventEmitterTest, CloseTwiceIsHarmlessAndLaterEventsAreDropped) {
  auto counting = std::make_shared<NamedHandler>("counting");
  auto handler = std::make_shared<StreamEventHandler>("h");
  EventEmitter emitter({counting, handler});
  auto items = rt::run([&]() -> rt::Awaitable<std::vector<std::string>> {
    rt::AsyncStream<std::string> read = handler->stream();
    co_await emitter.emit(rt::Value("kept"));
    co_await emitter.close();
    co_await emitter.close();
    co_await emitter.emit(rt::Value("dropped"));  // an agent's later run through a closed emitter still works
    co_return co_await read_all(std::move(read));
  }());
  EXPECT_TRUE(emitter.closed());
  // The second close() stops at the emitter and does not reach the handlers. The count of seen
  // values below shows the same for the emit after closing.
  EXPECT_EQ(counting->closes, 1);
  EXPECT_EQ(counting->seen.size(), 1u);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(rt::parse_json(items[0]).get("value"), rt::Value("kept"));
}

TEST(StreamEventHandlerTest, EmittingNeverWaitsForAReader) {
  // The stream is open but nobody reads during the run: every emit must still complete (the queue
  // has no bound).
  constexpr int kItems = 20000;
  auto handler = std::make_shared<StreamEventHandler>("h");
  EventEmitter emitter({handler});
  // Opened outside both runs, so the items queued during the first are still there for the second
  // to read.
  rt::AsyncStream<std::string> read = handler->stream();
  rt::run([&]() -> rt::Awaitable<int> {
    for (int i = 0; i < kItems; ++i) co_await emitter.emit(i);
    co_return 0;
  }());
  // All 20000 items are waiting, as nothing has read one. The second run then closes the emitter
  // and drains them, and the last value is 19999 because counting starts at 0.
  EXPECT_EQ(handler->pending(), static_cast<size_t>(kItems));
  auto items = rt::run([&]() -> rt::Awaitable<std::vector<std::string>> {
    co_await emitter.close();
    co_return co_await read_all(std::move(read));
  }());
  ASSERT_EQ(items.size(), static_cast<size_t>(kItems));
  EXPECT_EQ(rt::parse_json(items.back()).get("value"), rt::Value(kItems - 1));
}

TEST(StreamEventHandlerTest, AStreamCarriesOnlyWhatIsEmittedWhileOneIsOpen) {
  // An agent keeps its emitter across runs: tokens of a run nobody streams, and those a stream left
  // unread, must not reach the stream of the next run.
  auto handler = std::make_shared<StreamEventHandler>("h");
  EventEmitter emitter({handler});
  auto values = [](const std::vector<std::string>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(rt::parse_json(item).get("value").as_text());
    return out;
  };
  auto items = rt::run([&]() -> rt::Awaitable<std::vector<std::string>> {
    co_await emitter.emit(rt::Value("unstreamed run"));
    EXPECT_EQ(handler->pending(), 0u) << "nothing is kept while no stream is open";
    {
      // The inner block limits this stream's life: it is destroyed at the closing brace with "left
      // unread" still queued.
      rt::AsyncStream<std::string> left_early = handler->stream();
      co_await emitter.emit(rt::Value("read"));
      co_await emitter.emit(rt::Value("left unread"));
      std::optional<std::string> got = co_await left_early.next();
      EXPECT_EQ(got, R"({"type": "data", "level": "info", "value": "read"})");
    }
    EXPECT_EQ(handler->pending(), 0u) << "what the last open stream left goes with it";
    // The two open streams draw from one queue rather than each getting a copy. "one" is taken by
    // the first, so the second never sees it. "two" and "three" remain after the first is gone and
    // go to the second.
    rt::AsyncStream<std::string> first = handler->stream();
    rt::AsyncStream<std::string> second = handler->stream();
    co_await emitter.emit(rt::Value("one"));
    std::optional<std::string> one = co_await first.next();
    // EXPECT rather than ASSERT, because ASSERT expands to a plain return statement, which a
    // coroutine may not contain.
    EXPECT_TRUE(one.has_value());
    co_await emitter.emit(rt::Value("two"));
    { rt::AsyncStream<std::string> dropped = std::move(first); }
    co_await emitter.emit(rt::Value("three"));
    co_await emitter.close();
    co_return co_await read_all(std::move(second));  // one stream still open: its items stay
  }());
  EXPECT_EQ(values(items), (std::vector<std::string>{"two", "three"}));
}

TEST(StreamEventHandlerTest, AStreamOutlivesItsHandler) {
  auto items = rt::run([]() -> rt::Awaitable<std::vector<std::string>> {
    auto handler = std::make_shared<StreamEventHandler>("h");
    auto emitter = std::make_shared<EventEmitter>(std::vector<EventHandlerPtr>{handler});
    rt::AsyncStream<std::string> stream = handler->stream();
    co_await emitter->emit(rt::Value("x"));
    co_await emitter->close();
    // Both owners are released before the first read. The stream must therefore share ownership of
    // the queued "x" and of the closed state, or the read would touch freed memory.
    emitter.reset();
    handler.reset();
    co_return co_await read_all(std::move(stream));
  }());
  EXPECT_EQ(items.size(), 1u);
}

}  // namespace
}  // namespace ornil_core
