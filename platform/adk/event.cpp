/*
 * Creates events and answers questions about their content. The call and response lists are copied
 * out of the parts on each request, and are empty when there is no content. The final-response
 * test is built on those two lists.
 */
#include "platform/adk/event.hpp"

#include "runtime/text/uuid.hpp"
#include "runtime/time/clock.hpp"

namespace ornil::adk {

Event Event::make(std::string invocation_id, std::string author, std::optional<Content> content) {
  Event event;
  event.id = rt::Uuid::random4().str();
  event.invocation_id = std::move(invocation_id);
  event.author = std::move(author);
  event.content = std::move(content);
  event.timestamp = rt::clock::time();
  return event;
}

std::vector<FunctionCall> Event::function_calls() const {
  std::vector<FunctionCall> calls;
  if (content)
    for (const Part& part : content->parts)
      if (part.function_call) calls.push_back(*part.function_call);
  return calls;
}

std::vector<FunctionResponse> Event::function_responses() const {
  std::vector<FunctionResponse> responses;
  if (content)
    for (const Part& part : content->parts)
      if (part.function_response) responses.push_back(*part.function_response);
  return responses;
}

bool Event::is_final_response() const {
  // Tested first because a credential request carries a function call, which the last test would
  // take as a sign that the run goes on.
  if (long_running_tool_ids && !long_running_tool_ids->empty()) return true;
  if (author == "user") return false;
  return function_calls().empty() && function_responses().empty();
}

}  // namespace ornil::adk
