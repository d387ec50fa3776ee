// Error reporting and tracing set-up.
#pragma once

#include "ornil_agents/sentry/sentry.hpp"
