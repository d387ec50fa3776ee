/*
 * Recognises the shapes in which a run gives back an error and keeps the first one's text until
 * raise_if_any() throws it. The methods here that take an item or a result test its shape and pass
 * the text to note(), the one place that writes failure_.
 */
#include "examples/common/reported_failure.hpp"

#include <array>
#include <string_view>

#include "runtime/value/errors.hpp"

namespace ornil_agents::examples::common {

namespace rt = ornil::rt;

namespace {

// How the kit agent's stream says its run failed, as its last item.
constexpr std::array<std::string_view, 3> KIT_STREAM_FAILURES{
    "Error in streaming: ", "Error in streaming setup: ", "Unexpected error in arun_stream setup: "};

}  // namespace

void ReportedFailure::note_stream_item(const rt::Value& item) {
  // The size test keeps a larger mapping that merely has an "error" entry among others from
  // counting as a failure.
  if (item.is_map() && item.as_map().size() == 1 && item.contains("error")) note(item.get("error").str());
}

void ReportedFailure::note_kit_stream_item(const rt::Value& item) {
  if (!item.is_text()) return;
  for (std::string_view prefix : KIT_STREAM_FAILURES)
    if (item.as_text().starts_with(prefix)) return note(item.as_text());
}

void ReportedFailure::note_kit_result(const rt::Map& result) {
  if (!result.contains("error")) return;
  const rt::Value* output = result.find("output");
  note(output ? output->str() : result.get("error").str());
}

void ReportedFailure::raise_if_any() const {
  if (failure_) throw rt::RuntimeError(*failure_);
}

void ReportedFailure::note(std::string text) {
  if (!failure_) failure_ = std::move(text);
}

}  // namespace ornil_agents::examples::common
