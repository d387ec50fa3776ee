// Checks the links of every README under the tree and names each broken one with its file and line.
//   check_readme_links ROOT
#include <iostream>

#include "tests/readme_links/readme_links.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: check_readme_links ROOT\n";
    return 2;
  }
  namespace readme_links = ornil::testing::readme_links;
  const readme_links::Report report = readme_links::check(argv[1]);
  for (const std::string& broken : report.broken) std::cerr << broken << "\n";
  if (report.readmes == 0) {
    std::cerr << "check_readme_links: no README.md under " << argv[1] << "\n";
    return 1;
  }
  if (!report.broken.empty()) {
    std::cerr << report.broken.size() << " broken link(s) in " << report.readmes << " READMEs\n";
    return 1;
  }
  std::cout << report.links << " links of " << report.readmes << " READMEs resolve\n";
  return 0;
}
