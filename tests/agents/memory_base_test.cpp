/*
 * Exercises the in-process chat memory and the operations it inherits, running each coroutine to
 * its end with `run_blocking`. Messages go in singly or as a list, and come out as one shared
 * list, which the memory also returns as its `chat_history` variable. Clearing replaces that list
 * instead of emptying it. Optional operations are to be asked for with `offers` first, since
 * calling one that is not offered raises.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ornil_agents/memory/base.hpp"
#include "ornil_agents/memory/simple_memory.hpp"
#include "ornil_agents/types/chat_message.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"

namespace {

namespace rt = ornil::rt;
namespace mem = ornil_agents::memory;
using ornil_agents::types::ChatMessage;

// Builds the message through validation and wraps it as a shared object, so a test can later check
// by identity that the same one was stored.
rt::Value chat(std::string role, std::string content) {
  return rt::Value(std::make_shared<ChatMessage>(
      ChatMessage::model_validate(rt::Map{{"role", std::move(role)}, {"content", std::move(content)}})));
}

// Refuses its second message, so add_messages shows where it stops.
class Picky : public mem::SimpleMemory {
 public:
  rt::Awaitable<void> add_message(rt::Value message) override {
    // Counts before refusing, so `calls` includes the refused message: after a list of three it is
    // 2, not 1.
    if (++calls == 2) throw rt::ValueError("refused");
    co_await SimpleMemory::add_message(std::move(message));
  }
  int calls = 0;
};

// Role and content together are built into a ChatMessage, while a single argument is stored as it
// is: `m` comes back as the same object, and a lone "user" stays a plain text.
TEST(MemoryBase, SimpleMemoryKeepsEntriesInOrderUnchecked) {
  mem::SimpleMemory memory;
  EXPECT_EQ(memory.get_messages(), rt::make_list());
  EXPECT_EQ(memory.get_memory_variables(), (rt::Map{{"chat_history", rt::make_list()}}));
  mem::SimpleMemory::validate_env();  // the base's: no effect
  mem::BaseMemory::validate_env();

  rt::Value m = chat("assistant", "Hi");
  rt::run_blocking(memory.add_message("user", "Hello"));
  rt::run_blocking(memory.add_message(m));
  rt::run_blocking(memory.add_message("user", ""));  // an empty content is a content
  rt::run_blocking(memory.add_message("user"));      // the role alone is stored as that text
  const rt::List& stored = memory.get_messages().as_list();
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[0].object_as<ChatMessage>()->content, "Hello");
  EXPECT_TRUE(stored[1].is(m));
  EXPECT_EQ(stored[2].object_as<ChatMessage>()->content, "");
  EXPECT_EQ(stored[3], rt::Value("user"));

  // The content is validated before anything is stored, so a refused message leaves the four
  // entries as they were.
  EXPECT_THROW(rt::run_blocking(memory.add_message("user", 7)), rt::ValidationError);
  EXPECT_EQ(memory.get_messages().as_list().size(), 4u);
}

// A list fetched earlier follows later additions but keeps its old entries after `clear()`. Code
// that needs a fixed snapshot has to copy it.
TEST(MemoryBase, TheListIsSharedAndClearSwapsInANewOne) {
  mem::SimpleMemory memory;
  rt::Value before = memory.get_messages();
  rt::run_blocking(memory.add_message("user", "one"));
  EXPECT_EQ(before.as_list().size(), 1u);  // handed out itself: later additions show
  EXPECT_TRUE(memory.get_memory_variables().get("chat_history").is(before));
  memory.clear();
  EXPECT_EQ(memory.get_messages(), rt::make_list());
  EXPECT_FALSE(memory.get_messages().is(before));
  EXPECT_EQ(before.as_list().size(), 1u);
}

// The list goes through the overridable `add_message` one entry at a time, with no rollback. With
// Picky "a" is stored, "b" raises on the second call and "c" is never reached.
TEST(MemoryBase, AddMessagesAddsEachInOrderAndStopsAtAFailure) {
  mem::SimpleMemory memory;
  rt::run_blocking(memory.add_messages(rt::make_list()));
  EXPECT_TRUE(memory.get_messages().as_list().empty());
  rt::run_blocking(memory.add_messages(rt::Value::list({chat("user", "a"), chat("assistant", "b"), "c"})));
  EXPECT_EQ(memory.get_messages().as_list().size(), 3u);
  EXPECT_EQ(memory.get_messages().as_list()[2], rt::Value("c"));

  Picky picky;
  EXPECT_THROW(rt::run_blocking(picky.add_messages(rt::Value::list({"a", "b", "c"}))), rt::ValueError);
  EXPECT_EQ(picky.get_messages(), rt::Value::list({"a"}));  // the third was not tried
  EXPECT_EQ(picky.calls, 2);
  EXPECT_THROW(rt::run_blocking(picky.add_messages("not a list")), rt::TypeError);
}

TEST(MemoryBase, OptionalOperationsAreOfferedByName) {
  mem::SimpleMemory memory;
  for (std::string_view method : {"search", "save_interaction", "format_hits", "retrieve"})
    EXPECT_FALSE(memory.offers(method)) << method;
  // Calling an operation that `offers` denies raises NotImplementedError instead of giving an
  // empty result.
  EXPECT_THROW(rt::run_blocking(memory.retrieve(std::nullopt, "u")), rt::NotImplementedError);
  EXPECT_THROW(memory.format_hits(rt::make_list(), 8, true), rt::NotImplementedError);
  static_assert(std::is_abstract_v<mem::BaseMemory>);
}

}  // namespace
