#include "ornil_agents/constants.hpp"

#include <filesystem>

namespace ornil_agents {

namespace {

// The build names sources by absolute path, so this file's directory is the package directory; a
// relative name (a build that maps prefixes) is taken against the working directory at load.
std::string package_directory() {
  std::filesystem::path here(__FILE__);
  return std::filesystem::absolute(here).parent_path().lexically_normal().string();
}

}  // namespace

const std::string BASE_DIR = package_directory();

}  // namespace ornil_agents
