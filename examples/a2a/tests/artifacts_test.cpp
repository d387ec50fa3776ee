// The artifact pair through examples/run_offline: the plain member lists the reply's two artifacts
// (the table, which comes as text, and the picture with its size), the streaming member the
// table's CSV text and an "--- Artifact Received ---" block per artifact, the last chunk's again;
// each picture is written once, decoded, where the client says it saved it.
#include <gmock/gmock.h>

#include <regex>

#include "examples/a2a/tests/a2a_examples.hpp"

namespace examples_a2a_test {
namespace {

using ::testing::HasSubstr;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every "Image size: N bytes" of the output, in order.
std::vector<std::size_t> image_sizes(const std::string& out) {
  std::vector<std::size_t> sizes;
  const std::regex line("Image size: ([0-9]+) bytes");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
    sizes.push_back(std::stoul((*it)[1]));
  return sizes;
}

// The picture saved at `path` is a PNG of `size` bytes.
void expect_png(const std::filesystem::path& path, std::size_t size) {
  const std::string png = read_file(path);
  EXPECT_EQ(png.size(), size) << path;
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << path;
}

TEST(hello_world_a2a_langgraph_artifact_client, plain) {
  ornil::testing::TempDir out_dir;
  const OfflineRun run =
      run_pair({"hello_world_a2a_langgraph_artifact_client", "--out-dir", out_dir.path().string()});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_THAT(run.out, ::testing::StartsWith("Result: {'status': 'success', 'task_state': 'completed'"))
      << run;
  const std::string saved = (out_dir.path() / "simple_image.png").string();
  EXPECT_THAT(run.out, HasSubstr("\n\n--- 2 Artifacts Received ---\n"
                                 "Name: people.csv\nType: None\n---\n"
                                 "Name: simple_image.png\nType: image/png\nImage size: "))
      << run;
  EXPECT_THAT(run.out, HasSubstr(" bytes\nSaved: " + saved + "\n---\n--- End Artifacts ---\n\n")) << run;
  const std::vector<std::size_t> sizes = image_sizes(run.out);
  ASSERT_EQ(sizes.size(), 1U) << run;
  expect_png(saved, sizes[0]);
}

TEST(hello_world_a2a_langgraph_artifact_client, streaming) {
  ornil::testing::TempDir cwd;
  const OfflineRun run = run_pair({"hello_world_a2a_langgraph_artifact_client", "streaming"}, {}, cwd.path());
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_THAT(run.out, HasSubstr("Name,Age,City\r\n")) << "the table's CSV text: " << run;
  const std::string table_block = "\n--- Artifact Received ---\nName: table_data.csv\nType: None\n";
  const std::string image_block =
      "\n--- Artifact Received ---\nName: single_image.png\nType: image/png\nImage size: ";
  const std::size_t answer = run.out.find("Here are the table and the image you asked for, as files.\n");
  ASSERT_NE(answer, std::string::npos) << run;
  EXPECT_THAT(run.out.substr(0, answer), HasSubstr(table_block)) << run;
  EXPECT_THAT(run.out.substr(0, answer), HasSubstr(image_block)) << run;
  // The final chunk brings both again, under one end line.
  EXPECT_THAT(run.out.substr(answer), HasSubstr(table_block + image_block)) << run;
  EXPECT_THAT(run.out, ::testing::EndsWith(" bytes\nSaved: ./single_image.png\n--- End Artifact ---\n\n"))
      << run;
  const std::vector<std::size_t> sizes = image_sizes(run.out);
  ASSERT_EQ(sizes.size(), 2U) << run;
  EXPECT_EQ(sizes[0], sizes[1]);
  expect_png(cwd.path() / "single_image.png", sizes[0]);
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(cwd.path()), std::filesystem::directory_iterator()),
      1)
      << "the repeated picture is not written again";
}

}  // namespace
}  // namespace examples_a2a_test
