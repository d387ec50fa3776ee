/*
 * Checks how .env text is parsed, how the nearest .env file is found by going up from a directory,
 * and how a file's entries reach the process environment. The parser skips malformed lines and
 * keeps repeated keys in order; which assignment counts is settled only on loading. Files are
 * written to temporary directories, and variables are prepared through `ScopedEnv` before each
 * load.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include "runtime/env/dotenv.hpp"
#include "runtime/value/errors.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace rt = ornil::rt;
using ornil::testing::ScopedEnv;
using ornil::testing::TempDir;

TEST(Dotenv, ParsesTheAcceptedSyntax) {
  struct Case {
    const char* label;
    const char* text;
    rt::DotenvEntries expected;
  };
  const Case cases[] = {
      {"plain, trimmed", "A = one \n", {{"A", "one"}}},
      {"export prefix", "export B=2", {{"B", "2"}}},
      {"comments and blank lines", "# c\n\nC=3 # trailing\n", {{"C", "3"}}},
      {"hash without a blank before stays", "D=a#b", {{"D", "a#b"}}},
      {"single quotes are literal", "E='x \\n # y'", {{"E", "x \\n # y"}}},
      {"double quotes take escapes", "F=\"a\\nb \\\"q\\\"\"  # c", {{"F", "a\nb \"q\""}}},
      {"empty value", "G=", {{"G", ""}}},
      {"CRLF line ends", "H=1\r\nI=2\r\n", {{"H", "1"}, {"I", "2"}}},
      {"no expansion", "J=${HOME}", {{"J", "${HOME}"}}},
      {"bad lines skipped", "no equals\n1X=bad\nK=\"open\nL=ok", {{"L", "ok"}}},
      {"repeats kept in order", "M=1\nM=2", {{"M", "1"}, {"M", "2"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(rt::parse_dotenv(c.text), c.expected) << c.label;
  // The byte 0xff cannot occur in UTF-8; unlike a malformed line, it makes the whole text fail.
  EXPECT_THROW(rt::parse_dotenv("A=\xff"), rt::ValueError);
}

TEST(Dotenv, FindsTheNearestFileUpwards) {
  TempDir dir;
  auto deep = dir.path() / "a" / "b";
  std::filesystem::create_directories(deep);
  // The search goes on above the temporary directory, so a stray file there would spoil the
  // expectations below.
  if (!rt::find_dotenv(dir.path()).empty()) GTEST_SKIP() << "a .env above the temporary directory";
  EXPECT_TRUE(rt::find_dotenv(deep).empty());
  auto top = dir.write(".env", "X=1");
  EXPECT_EQ(rt::find_dotenv(deep), top);
  auto mid = dir.write("a/.env", "X=2");
  // From a/b, the file in a is one level up and the first one two levels up, so the nearer wins.
  EXPECT_EQ(rt::find_dotenv(deep), mid);
  std::filesystem::create_directories(deep / ".env");  // a directory of that name is not a file
  EXPECT_EQ(rt::find_dotenv(deep), mid);
}

TEST(Dotenv, OverrideDecidesWhetherSetVariablesChange) {
  TempDir dir;
  auto file = dir.write(".env", "ORNIL_DOTENV_SET=from_file\nORNIL_DOTENV_NEW=new\n");
  {
    ScopedEnv set("ORNIL_DOTENV_SET", "from_env"), fresh("ORNIL_DOTENV_NEW", std::nullopt);
    EXPECT_TRUE(rt::load_dotenv(file, false));
    EXPECT_STREQ(::getenv("ORNIL_DOTENV_SET"), "from_env");
    EXPECT_STREQ(::getenv("ORNIL_DOTENV_NEW"), "new");
    EXPECT_TRUE(rt::load_dotenv(file, true));
    EXPECT_STREQ(::getenv("ORNIL_DOTENV_SET"), "from_file");
  }
  // A key assigned twice: the last assignment, with or without override; a value set before the
  // call still wins without override.
  auto twice = dir.write("twice.env", "ORNIL_DOTENV_TWICE=first\nORNIL_DOTENV_TWICE=last\n");
  // Without override, writing the assignments one by one would leave "first", since the second
  // would find the variable already set.
  for (bool override : {false, true}) {
    ScopedEnv fresh("ORNIL_DOTENV_TWICE", std::nullopt);
    EXPECT_TRUE(rt::load_dotenv(twice, override));
    EXPECT_STREQ(::getenv("ORNIL_DOTENV_TWICE"), "last") << "override " << override;
  }
  {
    ScopedEnv set("ORNIL_DOTENV_TWICE", "from_env");
    // False because the file's only key was already set, so nothing changed.
    EXPECT_FALSE(rt::load_dotenv(twice, false));
    EXPECT_STREQ(::getenv("ORNIL_DOTENV_TWICE"), "from_env");
  }
  // An empty path is merely reported as nothing loaded, whereas a named file that is missing
  // throws.
  EXPECT_FALSE(rt::load_dotenv({}, true));
  EXPECT_THROW(rt::load_dotenv(dir.path() / "missing"), rt::RuntimeError);
}

}  // namespace
