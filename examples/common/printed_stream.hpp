// An agent's answer stream printed as the examples print one: each item as it comes, flushed, no
// line end added, its control characters shown escaped (rt::terminal_text: the text is a model's),
// its failure noted for the program to raise once it has printed the rest (reported_failure.hpp).
// Each item is escaped by itself: an item is a whole decoded text (a JSON string of the model's
// stream), so no character is split between two of them, and an escape sequence split between two
// is escaped in the first all the same.
//
//   ReportedFailure failure;
//   auto stream = agent->arun_stream(query, std::move(kwargs));
//   const std::string text = co_await print_text_items(std::move(stream), failure);
//   std::cout << "\nFull response collected: " << text << "\n";
//   failure.raise_if_any();
#pragma once

#include <iostream>
#include <ostream>
#include <string>

#include "examples/common/reported_failure.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/async/stream.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::examples::common {

// A graph agent's stream: its text items printed; every other item (a tool output, the error
// mapping) skipped, and noted. Gives the texts run together, as they came (not escaped).
ornil::rt::Awaitable<std::string> print_text_items(ornil::rt::AsyncStream<ornil::rt::Value> stream,
                                                   ReportedFailure& failure, std::ostream& out = std::cout);

// An agent-kit agent's stream: every item printed in its text form, and noted.
ornil::rt::Awaitable<void> print_kit_items(ornil::rt::AsyncStream<ornil::rt::Value> stream,
                                           ReportedFailure& failure, std::ostream& out = std::cout);

}  // namespace ornil_agents::examples::common
