// Loading a local ".env" file into the process environment, for applications and examples (the
// library itself never calls it).
#pragma once

namespace ornil_agents::utils {

// Loads the nearest ".env" file, searching from the working directory upwards. With `override`,
// the file's values replace variables already set; without it, those keep their values. A key the
// file assigns twice takes the last of its values either way. Logs the path it loaded at DEBUG (""
// when no file was found) and never raises: a failure is one WARNING.
void load_local_env(bool override = true);

}  // namespace ornil_agents::utils
