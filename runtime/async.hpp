// The asynchrony layer in one include: coroutines, the loop and what is bound to it, tasks, time,
// synchronisation, streams and context variables.
#pragma once

#include "runtime/async/awaitable.hpp"
#include "runtime/async/channel.hpp"
#include "runtime/async/context.hpp"
#include "runtime/async/future.hpp"
#include "runtime/async/gather.hpp"
#include "runtime/async/loop.hpp"
#include "runtime/async/loop_binding.hpp"
#include "runtime/async/loop_turns.hpp"
#include "runtime/async/merge.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/stream.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/async/to_thread.hpp"
