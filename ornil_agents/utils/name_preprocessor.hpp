// The name rules package: GoogleNamePreprocessor, OpenAINamePreprocessor, BaseNamePreprocessor and
// the facade NamePreprocessor.
#pragma once

#include "ornil_agents/utils/name_preprocessor/base_name_preprocessor.hpp"
#include "ornil_agents/utils/name_preprocessor/google_name_preprocessor.hpp"
#include "ornil_agents/utils/name_preprocessor/name_preprocessor.hpp"
#include "ornil_agents/utils/name_preprocessor/openai_name_preprocessor.hpp"
