/*
 * Builds a throwaway source tree on disk, parses a layer table from text and runs the include
 * check over the two together. The report holds its own strings, so the tree is deleted before the
 * expectations look at it. Messages are compared as one ordered list, so a missing, extra or
 * reordered violation fails the test.
 */
#include "tests/layering/layering.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
namespace layering = ornil::testing::layering;

// A small tree with one include of each kind, and the violations the check must name.
TEST(Layering, NamesEachIncludeThatBreaksTheRuleByFileAndLine) {
  fs::path root = fs::temp_directory_path() / ("layering_test_" + std::to_string(::getpid()));
  // Clears what an earlier process with the same id may have left, since a stray file would change
  // the count and the messages.
  fs::remove_all(root);
  auto write = [&](const std::string& file, const std::string& text) {
    fs::create_directories((root / file).parent_path());
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // check reads it.
    std::ofstream(root / file) << text;
  };
  write("runtime/a.hpp", "#pragma once\n#include <vector>\n#include \"platform/chat/x.hpp\"\n");
  write("platform/chat/x.hpp", "#include \"runtime/a.hpp\"\n#include \"detail/y.hpp\"\n");
  write("platform/chat/detail/y.hpp",
        "// #include \"platform/graph/g.hpp\"\n  #  include \"platform/graph/g.hpp\"\n");
  // platform/chatter shares its first letters with the layer platform/chat but is no layer, and no
  // message is expected for it.
  write("platform/graph/g.hpp", "#include \"platform/chat/x.hpp\"\n#include \"platform/chatter/q.hpp\"\n");
  write("platform/graph/g.cpp", "#include \"platform/graph/g.hpp\"\n#include \"tests/support/z.hpp\"\n");
  write("ornil_agents/u.cpp", "#include \"platform/graph/g.hpp\"\n#include \"runtime/a.hpp\"\n");
  write("platform/chat/chat.hpp", "#include \"platform/chat/x.hpp\"\n");
  write("platform/chat/extra.hpp", "#pragma once\n");
  write("tests/t.cpp", "#include \"ornil_agents/u.hpp\"\n");

  auto layers = layering::read_table(
      "runtime 0\n"
      "platform/chat 1 runtime\n"
      "platform/graph 1 platform/chat runtime\n"
      "ornil_agents 2 platform/graph platform/chat runtime\n"
      "tests 3 *\n");
  auto report = layering::check(root, layers);
  fs::remove_all(root);

  // Nine files are written and eight counted: tests/t.cpp, in the rank 3 layer, is left out.
  EXPECT_EQ(report.files, 8u);
  std::vector<std::string> messages;
  for (const auto& v : report.violations) messages.push_back(v.message);
  EXPECT_EQ(
      messages,
      (std::vector<std::string>{
          "platform/chat/detail/y.hpp:2: #include \"platform/graph/g.hpp\" reaches into platform/graph, "
          "which "
          "platform/chat does not link (platform/chat may include platform/chat, runtime)",
          "platform/graph/g.cpp:2: #include \"tests/support/z.hpp\" reaches up to tests (platform/graph may "
          "include platform/graph, platform/chat, runtime)",
          "runtime/a.hpp:3: #include \"platform/chat/x.hpp\" reaches up to platform/chat (runtime may "
          "include "
          "runtime)",
          "platform/chat/chat.hpp: does not include \"platform/chat/extra.hpp\" (the layer's one include "
          "must reach "
          "each of its headers outside detail/)",
      }));
}

}  // namespace
