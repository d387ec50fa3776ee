/*
 * Checks that load_local_env looks for a .env from the current directory upwards and puts its
 * entries into the process environment. Each test writes files below a temporary directory, makes
 * a directory there the current one and reads the variable back with getenv, while the fixture
 * collects the log lines.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include "ornil_agents/utils/env_loader.hpp"
#include "runtime/env/dotenv.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace logging = ornil::rt::logging;
using ornil::testing::ScopedCwd;
using ornil::testing::ScopedEnv;
using ornil::testing::TempDir;
using ornil_agents::utils::load_local_env;

class EnvLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The search climbs past the temporary directory, so a .env in one of its parents would be
    // picked up by NoFileChangesNothing.
    if (!ornil::rt::find_dotenv(dir.path()).empty()) GTEST_SKIP() << "a .env above the temporary directory";
  }
  TempDir dir;
  ScopedEnv var{"ORNIL_ENV_LOADER_VAR", std::nullopt};
  ornil::testing::LogCapture capture;
};

TEST_F(EnvLoaderTest, NearestFileWinsSearchingUpwards) {
  std::filesystem::create_directories(dir.path() / "app" / "sub");
  dir.write(".env", "ORNIL_ENV_LOADER_VAR=parent\n");
  auto nearer = dir.write("app/.env", "ORNIL_ENV_LOADER_VAR=app\n");
  {
    ScopedCwd cwd(dir.path() / "app");
    load_local_env();
    EXPECT_STREQ(::getenv("ORNIL_ENV_LOADER_VAR"), "app");
  }
  // The variable still holds "app" here, so reading "parent" next shows both that the search
  // climbs two levels and that the default call overwrites.
  std::filesystem::remove(nearer);
  ScopedCwd cwd(dir.path() / "app" / "sub");
  load_local_env();
  EXPECT_STREQ(::getenv("ORNIL_ENV_LOADER_VAR"), "parent");
  EXPECT_EQ(capture.messages(logging::DEBUG).back(),
            "Successfully loaded .env from " + (dir.path() / ".env").string());
}

TEST_F(EnvLoaderTest, OverrideFlag) {
  dir.write(".env", "ORNIL_ENV_LOADER_VAR=file\n");
  ScopedCwd cwd(dir.path());
  ::setenv("ORNIL_ENV_LOADER_VAR", "process", 1);
  load_local_env(false);
  EXPECT_STREQ(::getenv("ORNIL_ENV_LOADER_VAR"), "process");
  load_local_env();
  EXPECT_STREQ(::getenv("ORNIL_ENV_LOADER_VAR"), "file");
}

TEST_F(EnvLoaderTest, NoFileChangesNothing) {
  ScopedCwd cwd(dir.path());
  load_local_env();
  EXPECT_EQ(::getenv("ORNIL_ENV_LOADER_VAR"), nullptr);
  EXPECT_TRUE(capture.messages(logging::WARNING).empty());
  // Finding nothing still logs the success line, with an empty path after "from ".
  EXPECT_EQ(capture.messages(logging::DEBUG), std::vector<std::string>{"Successfully loaded .env from "});
}

TEST_F(EnvLoaderTest, AnUnreadableFileIsOneWarning) {
  // The byte 0xff cannot occur in UTF-8, so the file is found but its text cannot be decoded.
  dir.write(".env", "ORNIL_ENV_LOADER_VAR=\xff\n");
  ScopedCwd cwd(dir.path());
  load_local_env();
  EXPECT_EQ(::getenv("ORNIL_ENV_LOADER_VAR"), nullptr);
  auto warnings = capture.messages(logging::WARNING);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("Could not load .env file: ", 0), 0u) << warnings[0];
}

}  // namespace
