// The approval demo from start to end: the agent, its approval API on loopback, and the
// recruitment workflow that takes both candidates through their three steps.
#pragma once

#include "examples/hitl/run_context.hpp"
#include "examples/hitl/settings.hpp"
#include "runtime/async/awaitable.hpp"

namespace ornil_agents::examples::hitl_demo {

// The demo's run: the opening lines, the agent, the approval API served on 127.0.0.1 at the
// settings' port (its address in the banner), an HTTP client without time-outs, the workflow; the
// client and the server are left on every path, an error included, which then goes on out. Gives
// the exit status: 0 when every step completed, 1 when one ended with an error report, 2 (one line
// on standard error naming the address) when the API cannot listen.
ornil::rt::Awaitable<int> main(DemoSettings settings);

// Both candidates, strictly in turn, each through the inbox review (no approval), the validation
// and the candidate e-mail (each approval required); the validation's outcome chooses the e-mail
// and the lines printed. Ends with what the operator decided, one line per candidate, and the
// closing line: success, or how many steps failed. Gives the number of failed steps.
ornil::rt::Awaitable<int> _run_workflow(RunContext context);

}  // namespace ornil_agents::examples::hitl_demo
