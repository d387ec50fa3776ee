// The metadata every A2A event record and update carries, in one include: its vocabulary and
// builders, the readable thinking-and-activity messages of tool activity, the step counter of a
// stream, and the time tracker of a streamed exchange. Each has its own header below.
#pragma once

#include "ornil_agents/utils/metadata_builders.hpp"
#include "ornil_agents/utils/metadata_step_counter.hpp"
#include "ornil_agents/utils/metadata_thinking.hpp"
#include "ornil_agents/utils/metadata_time_tracker.hpp"
