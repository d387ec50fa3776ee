#include "ornil_agents/constants.hpp"

#include <filesystem>

namespace ornil_agents {

namespace {

// The build passes the package directory by its absolute name.
std::string package_directory() {
  return std::filesystem::path(ORNIL_AGENTS_PACKAGE_DIR).lexically_normal().string();
}

}  // namespace

const std::string BASE_DIR = package_directory();

}  // namespace ornil_agents
