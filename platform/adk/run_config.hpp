// How one run may go.
#pragma once

namespace ornil::adk {

struct RunConfig {
  // Model calls one run may make before it fails, so a model that keeps calling tools stops.
  int max_llm_calls = 500;
};

}  // namespace ornil::adk
