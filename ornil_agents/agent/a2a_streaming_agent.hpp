// The capability of an agent kind that reports a run as a stream of A2A event records: what a
// delegation to it reads (the graph agents and the Langflow agent implement it; kinds without it
// are run with arun).
//
//   if (auto* streaming = dynamic_cast<A2AStreamingAgent*>(agent.get()))
//     for (auto events = streaming->arun_a2a_stream(query, kwargs); auto event = co_await events.next();)
//       ...
#pragma once

#include <string>

#include "ornil_agents/schema/a2a.hpp"
#include "runtime/async/stream.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::agent {

class A2AStreamingAgent {
 public:
  virtual ~A2AStreamingAgent() = default;

  // The run's records as they come, the final response with "is_final" true. `kwargs` carries
  // "configurable" (the conversation thread under the kind's own key) and "metadata".
  virtual ornil::rt::AsyncStream<schema::A2AEvent> arun_a2a_stream(std::string query,
                                                                   ornil::rt::Map kwargs = {}) = 0;
};

}  // namespace ornil_agents::agent
