// Defines the expected interface for an agent: `id`, `name` and `description` attributes and the
// operations `run` and `arun`, which take a query and keyword arguments and give a mapping.
//
// Callers of the library may derive from AgentProtocol (whose operations do nothing: run gives
// null and arun completes with null at once), or use any class of their own: MeetsAgentProtocol
// tells whether a type has the five members, looking at their presence only (not their types or
// the operations' parameters).
#pragma once

#include <string>

#include "runtime/async/awaitable.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::types {

class AgentProtocol {
 public:
  virtual ~AgentProtocol() = default;

  std::string id;
  std::string name;
  std::string description;

  // Synchronous execution method.
  virtual ornil::rt::Value run(const std::string& query, const ornil::rt::Map& kwargs = {});
  // Asynchronous execution method.
  virtual ornil::rt::Awaitable<ornil::rt::Value> arun(std::string query, ornil::rt::Map kwargs = {});
};

template <class T>
concept MeetsAgentProtocol = requires {
  &T::id;
  &T::name;
  &T::description;
  &T::run;
  &T::arun;
};

}  // namespace ornil_agents::types
