// The state graph layer in one include.
#pragma once

#include "platform/graph/add_messages.hpp"
#include "platform/graph/checkpoint.hpp"
#include "platform/graph/command.hpp"
#include "platform/graph/compiled_graph.hpp"
#include "platform/graph/errors.hpp"
#include "platform/graph/schema.hpp"
#include "platform/graph/state_graph.hpp"
#include "platform/graph/stream.hpp"
#include "platform/graph/stream_handler.hpp"
