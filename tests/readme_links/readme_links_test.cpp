/*
 * Tests the link checker at its three entry points: links_of and anchors_of on literal Markdown,
 * and check on a small tree written to the temporary directory. The expected line numbers and
 * totals are counted by hand from those literals, so a line or link added to one changes them.
 */
#include "tests/readme_links/readme_links.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
namespace readme_links = ornil::testing::readme_links;
using ::testing::ElementsAre;

TEST(ReadmeLinks, ReadsTheLinksOfProseAndNotOfCode) {
  const auto links = readme_links::links_of(
      "See [a](a.md) and ![pic](img/p.png \"title\"), `[not](code.md)`.\n"
      "\n"
      "    [not](indented.md)\n"
      "\n"
      "```\n"
      "[not](fenced.md)\n"
      "```\n"
      "- item with [b](dir/#part) and [web](https://example.com)\n");
  std::vector<std::pair<std::string, int>> got;
  for (const auto& link : links) got.emplace_back(link.target, link.line);
  EXPECT_THAT(got,
              ElementsAre(std::pair<std::string, int>{"a.md", 1}, std::pair<std::string, int>{"img/p.png", 1},
                          std::pair<std::string, int>{"dir/#part", 8},
                          std::pair<std::string, int>{"https://example.com", 8}));
}

TEST(ReadmeLinks, MakesTheAnchorsGitHubMakes) {
  EXPECT_EQ(
      readme_links::anchors_of("# Top\n## The script\n### Two turns: a tool call, then the answer\n"
                               "## `fake_model_server` (options)\n## The script\n```\n# not a heading\n```\n"
                               "## Local examples ([local/](local/))\n"),
      (std::set<std::string>{"top", "the-script", "two-turns-a-tool-call-then-the-answer",
                             "fake_model_server-options", "the-script-1", "local-examples-local"}));
}

// A small tree with a link of each kind, and the broken ones the check must name.
TEST(ReadmeLinks, NamesEachBrokenLinkByFileAndLineAndSkipsBuildTrees) {
  // The process id keeps test runs at the same time out of each other's tree; the removal below
  // clears what an earlier process with that id may have left.
  const fs::path root = fs::temp_directory_path() / ("readme_links_test_" + std::to_string(::getpid()));
  fs::remove_all(root);
  auto write = [&](const std::string& file, const std::string& text) {
    fs::create_directories((root / file).parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before check
    // reads it.
    std::ofstream(root / file) << text;
  };
  write("README.md",
        "# Top\n"
        "[layer](lib/README.md), [its part](lib/README.md#usage), [dir](lib/), [self](#top)\n"
        "[gone](lib/GONE.md)\n"
        "[bad part](lib/README.md#nothing) [bad self](#nowhere) [into a dir](lib/#x)\n"
        "[web](https://example.invalid/missing)\n");
  write("lib/README.md", "# Lib\n## Usage\n[up](../README.md#top) [sibling](notes.txt)\n");
  write("lib/notes.txt", "");
  // The marker makes build/dev the skipped directory; build itself is still walked.
  write("build/dev/CMakeCache.txt", "");
  write("build/dev/README.md", "[gone](nowhere.md)\n");
  write("node_modules/x/README.md", "[gone](nowhere.md)\n");

  const readme_links::Report report = readme_links::check(root);
  // The report owns its strings, so the tree can go before they are compared.
  fs::remove_all(root);
  EXPECT_EQ(report.readmes, 2u);
  EXPECT_EQ(report.links, 10u);
  EXPECT_THAT(report.broken,
              ElementsAre("README.md:3: lib/GONE.md: no such file or directory",
                          "README.md:4: lib/README.md#nothing: no heading with the anchor #nothing",
                          "README.md:4: #nowhere: no heading with the anchor #nowhere",
                          "README.md:4: lib/#x: an anchor into something that is no Markdown file"));
}

}  // namespace
