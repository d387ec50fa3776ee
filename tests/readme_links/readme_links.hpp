// The links of the tree's READMEs, checked: every relative link names a file or directory that
// exists, and a link to a heading ("README.md#the-script", "#options") names one the file has.
// Links with a scheme (https:, mailto:) are left alone: checking them needs the network.
//
// Links are the inline ones of Markdown, `[text](target)` and `![alt](target)`, outside code:
// fenced blocks, indented blocks after a blank line, and `code spans`. A heading's anchor is the
// one GitHub makes of its shown text (a link shows its text): lower case, punctuation dropped,
// spaces turned into "-", "-1", "-2", ... added to the repeats.
#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ornil::testing::readme_links {

struct Link {
  std::string target;  // as written, e.g. "../agent/README.md#runs"
  int line = 0;
};

// The inline links of a Markdown text, in order.
std::vector<Link> links_of(std::string_view markdown);
// The anchors of a Markdown text's headings.
std::set<std::string> anchors_of(std::string_view markdown);

struct Report {
  std::size_t readmes = 0;          // README.md files read
  std::size_t links = 0;            // relative links checked
  std::vector<std::string> broken;  // "path/README.md:12: target: why", paths from the root
};

// Every README.md under `root`, but in directories named node_modules, hidden ones and build
// trees (a directory holding CMakeCache.txt).
Report check(const std::filesystem::path& root);

}  // namespace ornil::testing::readme_links
