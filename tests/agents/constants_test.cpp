#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ornil_agents/constants.hpp"
#include "ornil_agents/utils/constants.hpp"
#include "runtime/value/value.hpp"

namespace {

namespace rt = ornil::rt;
using ornil_agents::utils::DefaultTimezone;

TEST(ConstantsTest, BaseDirIsThePackageDirectoryWhateverTheWorkingDirectory) {
  std::filesystem::path base(ornil_agents::BASE_DIR);
  EXPECT_TRUE(base.is_absolute());
  EXPECT_EQ(base.filename(), "ornil_agents");
  EXPECT_TRUE(std::filesystem::exists(base / "constants.hpp"));

  auto saved = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  EXPECT_EQ(ornil_agents::BASE_DIR, base.string());
  std::filesystem::current_path(saved);
}

TEST(ConstantsTest, PublicValues) {
  EXPECT_EQ(ornil_agents::DEFAULT_AGENT_TIMEOUT, 120);
  EXPECT_EQ(ornil_agents::LAST_N_CHATS, 10);
  EXPECT_EQ(ornil_agents::MAX_MEMORY_TOKENS, 32000);
  EXPECT_EQ(ornil_agents::TEXT_PREVIEW_LENGTH, 50);
}

TEST(ConstantsTest, DefaultTimezoneIsItsText) {
  EXPECT_TRUE(DefaultTimezone::JAKARTA == "Asia/Jakarta");
  EXPECT_EQ(rt::to_string(DefaultTimezone::JAKARTA), "Asia/Jakarta");
  EXPECT_EQ(rt::to_value(DefaultTimezone::JAKARTA), rt::Value("Asia/Jakarta"));
  EXPECT_EQ(rt::enum_from_value<DefaultTimezone>("Asia/Jakarta"), DefaultTimezone::JAKARTA);
  EXPECT_THROW(rt::enum_from_value<DefaultTimezone>("JAKARTA"), rt::ValueError);
  EXPECT_EQ(rt::enum_members<DefaultTimezone>().size(), 1u);
}

}  // namespace
