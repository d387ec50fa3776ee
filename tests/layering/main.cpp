// Checks the include rule between layers over the whole tree and names every include that breaks
// it, with its file and line.
//   check_layering ROOT TABLE
#include <fstream>
#include <iostream>
#include <sstream>

#include "tests/layering/layering.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: check_layering ROOT TABLE\n";
    return 2;
  }
  std::ifstream in(argv[2]);
  if (!in) {
    std::cerr << "check_layering: cannot read " << argv[2] << "\n";
    return 2;
  }
  std::ostringstream text;
  text << in.rdbuf();
  namespace layering = ornil::testing::layering;
  auto report = layering::check(argv[1], layering::read_table(text.str()));
  for (const auto& v : report.violations) std::cerr << v.message << "\n";
  if (report.files == 0) {
    std::cerr << "check_layering: no source or header under " << argv[1] << "\n";
    return 1;
  }
  if (!report.violations.empty()) {
    std::cerr << report.violations.size() << " breach(es) of the layering in " << report.files << " files\n";
    return 1;
  }
  std::cout << report.files << " files follow the layering\n";
  return 0;
}
