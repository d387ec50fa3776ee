// What the demo's command line sets: its model, the two approval time-outs and its port.
#pragma once

#include <cstdint>

#include "examples/common/model_choice.hpp"

namespace ornil_agents::examples::hitl_demo {

// The program's name, as its error lines begin.
inline constexpr const char* PROGRAM_NAME = "hitl_demo";

// The model the demo's agent is built for; offline it runs on the scripted server under this name.
inline constexpr const char* DEMO_MODEL_ID = "openai/gpt-4.1";

struct DemoSettings {
  common::ModelChoice model;
  double validate_timeout = 10;  // seconds an approval of validate_candidate is waited for
  double email_timeout = 30;     // the same for send_candidate_email
  std::uint16_t port = 8787;     // of the approval API on 127.0.0.1; 0: any free port
};

}  // namespace ornil_agents::examples::hitl_demo
