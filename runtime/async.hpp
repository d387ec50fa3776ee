// The asynchrony layer in one include: coroutines, the loop, tasks, time, synchronisation, streams
// and context variables.
#pragma once

#include "runtime/awaitable.hpp"
#include "runtime/channel.hpp"
#include "runtime/context.hpp"
#include "runtime/gather.hpp"
#include "runtime/loop.hpp"
#include "runtime/merge.hpp"
#include "runtime/run.hpp"
#include "runtime/stream.hpp"
#include "runtime/sync.hpp"
#include "runtime/task.hpp"
#include "runtime/timeout.hpp"
#include "runtime/to_thread.hpp"
