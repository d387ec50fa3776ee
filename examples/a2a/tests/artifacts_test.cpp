// The artifact pair through examples/run_offline: the plain member lists the reply's two artifacts
// (the table with its type and its first rows, the picture with its size), the streaming member an
// "--- Artifact Received ---" block per artifact, the last chunk's again;
// each picture is written once, decoded, where the client says it saved it (and said so once). A
// hostile server of the test's own: its pictures never overwrite a file or follow a link out of
// --out-dir (made when missing), a long name stops nothing, its texts reach the terminal escaped.
#include <gmock/gmock.h>

#include <regex>

#include "examples/a2a/tests/a2a_examples.hpp"
#include "examples/a2a/tests/hostile_server.hpp"

namespace examples_a2a_test {
namespace {

using ::testing::HasSubstr;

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
                                 "Name: people.csv\nType: text/csv\n"
                                 "CSV Preview (first 200 chars): Name,Age,City\r\n"))
      << "the table with its type and rows: " << run;
  const std::regex rows(
      "CSV Preview \\(first 200 chars\\): Name,Age,City\r\n(  \\| [A-Za-z]+,[0-9]+,[A-Za-z ]+\r\n){5}"
      "  \\| \\.\\.\\.\n---\nName: simple_image.png\nType: image/png\nImage size: ");
  EXPECT_TRUE(std::regex_search(run.out, rows)) << "the header and the five rows: " << run;
  EXPECT_THAT(run.out, HasSubstr(" bytes\nSaved: " + saved + "\n---\n--- End Artifacts ---\n\n")) << run;
  const std::vector<std::size_t> sizes = image_sizes(run.out);
  ASSERT_EQ(sizes.size(), 1U) << run;
  expect_png(saved, sizes[0]);
}

TEST(hello_world_a2a_langgraph_artifact_client, streaming) {
  ornil::testing::TempDir cwd;
  const OfflineRun run = run_pair({"hello_world_a2a_langgraph_artifact_client", "streaming"}, {}, cwd.path());
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_THAT(run.out, HasSubstr("File artifact: table_data.csv (")) << run;
  const std::string table_block =
      "\n--- Artifact Received ---\nName: table_data.csv\nType: text/csv\n"
      "CSV Preview (first 200 chars): Name,Age,City\r\n";
  const std::string image_block =
      "\n--- Artifact Received ---\nName: single_image.png\nType: image/png\nImage size: ";
  const std::size_t answer = run.out.find("Here are the table and the image you asked for, as files.\n");
  ASSERT_NE(answer, std::string::npos) << run;
  EXPECT_THAT(run.out.substr(0, answer), HasSubstr(table_block)) << run;
  EXPECT_THAT(run.out.substr(0, answer), HasSubstr(image_block)) << run;
  // The final chunk brings both again, under one end line, in the order the two tools finished:
  // they run at once, and on a busy machine either may be first.
  const std::string last_chunk = run.out.substr(answer);
  EXPECT_THAT(last_chunk, HasSubstr(table_block)) << run;
  EXPECT_THAT(last_chunk, HasSubstr(image_block)) << run;
  EXPECT_THAT(last_chunk, HasSubstr("\r\n  | ...\n")) << "the table's preview marks its cut, quoted: " << run;
  EXPECT_THAT(last_chunk, ::testing::EndsWith("\n--- End Artifact ---\n\n")) << run;
  EXPECT_EQ(last_chunk.find("--- End Artifact ---"), last_chunk.rfind("--- End Artifact ---")) << run;
  const std::string saved = "\nSaved: ./single_image.png\n";
  EXPECT_THAT(run.out, HasSubstr(saved)) << run;
  EXPECT_EQ(run.out.find(saved), run.out.rfind(saved)) << "named once, when written: " << run;
  const std::vector<std::size_t> sizes = image_sizes(run.out);
  ASSERT_EQ(sizes.size(), 2U) << run;
  EXPECT_EQ(sizes[0], sizes[1]);
  expect_png(cwd.path() / "single_image.png", sizes[0]);
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(cwd.path()), std::filesystem::directory_iterator()),
      1)
      << "the repeated picture is not written again";
}

const std::string TITLE = "\x1b]0;owned\x07";  // sets the terminal's window title

OfflineRun run_artifact_client(const std::string& member, const std::string& url,
                               const std::filesystem::path& out) {
  return run_direct(program_path("artifacts", "hello_world_a2a_langgraph_artifact_client"),
                    {member, "--url", url, "--out-dir", out.string(), "--model-url", closed_port_url()});
}

TEST(hello_world_a2a_langgraph_artifact_client, a_hostile_servers_names_and_texts) {
  ornil::testing::TempDir dir;
  const std::filesystem::path out = dir.path() / "out";
  const std::filesystem::path victim = dir.write("victim.txt", "the user's");
  const std::filesystem::path script = dir.write("out/run.sh", "#!/bin/sh\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  dir.write("out/CMakeLists.txt", "the user's");
  std::filesystem::create_symlink("../victim.txt", out / "ok.png");
  const std::string long_name = std::string(300, 'x') + ".png";
  const HostileServer server(
      {SentArtifact::picture("CMakeLists.txt", "PNG cmake"), SentArtifact::picture("../run.sh", "PNG script"),
       SentArtifact::picture("ok.png", "PNG link"), SentArtifact::picture(long_name, "PNG long"),
       SentArtifact::picture("after.png", "PNG after"), SentArtifact::picture(TITLE + ".png", "PNG title"),
       SentArtifact::words("note", TITLE + "\x1b[2J\xc2\x9bJ")});
  const OfflineRun run = run_artifact_client("plain", server.url, out);
  EXPECT_EQ(run.status, 0) << run;
  for (const auto& [name, bytes] :
       std::vector<std::pair<std::string, std::string>>{{"CMakeLists-2.txt", "PNG cmake"},
                                                        {"run-2.sh", "PNG script"},
                                                        {"ok-2.png", "PNG link"},
                                                        {std::string(100, 'x') + ".png", "PNG long"},
                                                        {"after.png", "PNG after"},
                                                        {"__0_owned_.png", "PNG title"}}) {
    EXPECT_EQ(read_file(out / name), bytes) << name << ": " << run;
    EXPECT_THAT(run.out, HasSubstr("Saved: " + (out / name).string() + "\n")) << name;
  }
  EXPECT_EQ(read_file(victim), "the user's") << "never through a link out of the folder";
  EXPECT_EQ(read_file(out / "CMakeLists.txt"), "the user's");
  EXPECT_EQ(read_file(script), "#!/bin/sh\n");
  EXPECT_THAT(run.out, HasSubstr("Name: \\x1b]0;owned\\x07.png\n")) << run;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run;

  // Streamed, into a folder not there yet; the server's texts and its failure escaped.
  const HostileServer failing(
      {SentArtifact::picture("pic.png", "PNG"), SentArtifact::words("note", TITLE + "note")},
      {.failure = TITLE + "it broke\rall is well"});
  const std::filesystem::path missing = dir.path() / "not" / "there";
  const OfflineRun streamed = run_artifact_client("streaming", failing.url, missing);
  EXPECT_EQ(streamed.status, 1) << streamed;
  EXPECT_EQ(read_file(missing / "pic.png"), "PNG") << streamed;
  EXPECT_THAT(streamed.out, HasSubstr("\\x1b]0;owned\\x07note\n")) << streamed;
  EXPECT_THAT(streamed.out, HasSubstr("\\x1b]0;owned\\x07it broke\\rall is well\n")) << streamed;
  EXPECT_EQ(streamed.out.find_first_of("\x1b\x07\r"), std::string::npos) << streamed;
  EXPECT_EQ(streamed.err.find_first_of("\x1b\x07"), std::string::npos) << streamed;
}

TEST(hello_world_a2a_langgraph_artifact_client, an_out_dir_that_cannot_be_made_is_one_line_before_any_send) {
  ornil::testing::TempDir dir;
  const std::filesystem::path file = dir.write("a_file", "");
  const OfflineRun run = run_artifact_client("plain", closed_port_url(), file / "sub");
  EXPECT_EQ(run.status, 2) << run;
  EXPECT_THAT(plain_lines(run.err),
              ::testing::ElementsAre(::testing::StartsWith(
                  "hello_world_a2a_langgraph_artifact_client: cannot create --out-dir " +
                  (file / "sub").string() + ": ")))
      << run;
  EXPECT_EQ(run.out, "") << run;
}

}  // namespace
}  // namespace examples_a2a_test
