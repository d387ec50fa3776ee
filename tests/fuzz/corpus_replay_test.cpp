// Every saved fuzz input (the seeds and whatever the fuzzers once found) through its entry, in the
// normal build: a fault a fuzzer found stays found without a fuzzer.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/fuzz/fuzz_entries.hpp"

namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(FuzzCorpus, EverySavedInputKeepsTheRules) {
  for (const ornil::fuzz::Entry& entry : ornil::fuzz::entries()) {
    const fs::path folder = fs::path(ORNIL_FUZZ_CORPUS_DIR) / entry.name;
    size_t replayed = 0;
    for (const fs::directory_entry& file : fs::directory_iterator(folder)) {
      if (!file.is_regular_file()) continue;
      ++replayed;
      try {
        entry.run(contents(file.path()));
      } catch (const std::exception& e) {
        ADD_FAILURE() << file.path() << ": " << e.what();
      }
    }
    EXPECT_GT(replayed, 0u) << "no saved inputs in " << folder;
  }
}

}  // namespace
