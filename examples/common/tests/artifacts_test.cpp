// What the A2A clients make of received artifact records: the shown fields (absent against null),
// the file data's line by the exact MIME type (the CSV preview's 200 code points and its "...",
// data that does not decode, a CSV that is no UTF-8), and the pictures saved once each, under a
// safe name, inside the folder.
#include "examples/common/artifacts.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/text/base64.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace rt = ornil::rt;
namespace common = ornil_agents::examples::common;

std::string b64(const std::string& bytes) { return rt::base64::encode(bytes); }

std::string file_data_line(rt::Map artifact) {
  std::ostringstream out;
  common::print_file_data(out, artifact);
  return out.str();
}

TEST(artifacts, shown_fields) {
  const rt::Map artifact{{"name", rt::Value()}, {"mime_type", "image/png"}};
  EXPECT_EQ(common::shown_field(artifact, "name"), "None");
  EXPECT_EQ(common::shown_field(artifact, "mime_type"), "image/png");
  EXPECT_EQ(common::shown_field(artifact, "file_name"), "unknown");
}

TEST(artifacts, file_data_lines) {
  const std::string long_csv = std::string(199, 'a') + "é" + std::string(300, 'b');
  struct Case {
    std::string what;
    rt::Value mime;
    rt::Value data;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"two CSV lines, the second ending in ...", "text/csv", b64("Name,Age\nAda,36"),
       "CSV Preview (first 200 chars): Name,Age\nAda,36...\n"},
      {"200 code points of a longer CSV", "text/csv", b64(long_csv),
       "CSV Preview (first 200 chars): " + std::string(199, 'a') + "é...\n"},
      {"characters outside the alphabet skipped", "text/csv",
       "TmFt\nZQ==", "CSV Preview (first 200 chars): Name...\n"},
      {"a CSV that is no UTF-8", "text/csv", b64("\xff\xfe"),
       "Could not decode file data: 'utf-8' codec can't decode byte 0xff in position 0: invalid start "
       "byte\n"},
      {"bad padding", "text/csv", "TmFtZQ=", "Could not decode file data: Incorrect padding\n"},
      {"a picture's size, decoded", "image/png", b64(std::string(1234, 'x')), "Image size: 1234 bytes\n"},
      {"bad base64 of a picture", "image/png", "TmFtZQ=", "Could not decode file data: Incorrect padding\n"},
      {"another type", "application/pdf", b64("%PDF"), "File data available (base64 encoded)\n"},
      {"CSV in other letters", "Text/CSV", b64("a,b"), "File data available (base64 encoded)\n"},
      {"CSV with a parameter", "text/csv; charset=utf-8", b64("a,b"),
       "File data available (base64 encoded)\n"},
      {"no data: null", "text/csv", rt::Value(), ""},
      {"no data: empty", "image/png", "", ""},
      {"no type", rt::Value(), b64("a"), "File data available (base64 encoded)\n"},
  };
  for (const Case& c : cases) {
    rt::Map artifact{{"name", "x"}, {"file_data", c.data}};
    if (!c.mime.is_null()) artifact.set("mime_type", c.mime);
    EXPECT_EQ(file_data_line(artifact), c.line) << c.what;
  }
  EXPECT_EQ(file_data_line(rt::Map{{"mime_type", "text/csv"}}), "") << "no file_data key";
}

TEST(artifacts, file_previews) {
  struct Case {
    std::string what;
    rt::Value mime;
    rt::Value data;
    std::string lines;
  };
  const std::string csv_header_and_five = "h1,h2\nr1\nr2\nr3\nr4\nr5\n";
  const std::vector<Case> cases = {
      {"a header and five rows ending in a line feed: 7 lines", "text/csv", b64(csv_header_and_five),
       "  CSV Content (7 lines):\n    h1,h2\n    r1\n    r2\n    ... and 4 more lines\n"},
      {"exactly three lines", "text/csv", b64("a\nb\nc"), "  CSV Content (3 lines):\n    a\n    b\n    c\n"},
      {"fewer lines", "text/csv", b64("only"), "  CSV Content (1 lines):\n    only\n"},
      {"a blank second line skipped, still counted", "text/csv", b64("a\n  \nc\nd"),
       "  CSV Content (4 lines):\n    a\n    c\n    ... and 1 more lines\n"},
      {"carriage returns kept, long lines whole", "text/csv", b64("x,y\r\n" + std::string(300, 'z') + "\r\n"),
       "  CSV Content (3 lines):\n    x,y\r\n    " + std::string(300, 'z') + "\r\n"},
      {"a CSV that is no UTF-8", "text/csv", b64("\xc3"),
       "  Could not decode file data: 'utf-8' codec can't decode byte 0xc3 in position 0: unexpected end of "
       "data\n"},
      {"a picture", "image/png", b64(std::string(1234, 'x')),
       "  Image size: 1234 bytes\n  Image format: image/png\n"},
      {"bad base64 of a picture", "image/jpeg",
       "TmFtZQ=", "  Could not decode file data: Incorrect padding\n"},
      {"CSV in other letters", "TEXT/CSV", "YSxi", "  File data size: 4 characters (base64 encoded)\n"},
      {"CSV with a parameter", "text/csv;header=present", "YSxi",
       "  File data size: 4 characters (base64 encoded)\n"},
      {"no data", "text/csv", rt::Value(), "  No file data available\n"},
      {"empty data", "image/png", "", "  No file data available\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    common::print_file_preview(out, rt::Map{{"mime_type", c.mime}, {"file_data", c.data}}, 3);
    EXPECT_EQ(out.str(), c.lines) << c.what;
  }
  EXPECT_EQ(common::shown_field(rt::Map{}, "description", "No description"), "No description");
  EXPECT_EQ(common::shown_field(rt::Map{{"description", rt::Value()}}, "description", "No description"),
            "None");
}

TEST(artifacts, safe_file_names) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"chart.png", "chart.png"},
      {"../x.png", "x.png"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\win.png", "win.png"},
      {".hidden.png", "_hidden.png"},
      {"a b;c$.png", "a_b_c_.png"},
      {"..", "_."},
      {"dir/", "artifact"},
      {"", "artifact"},
      {"café.png", "caf__.png"},
  };
  for (const auto& [remote, safe] : cases) EXPECT_EQ(common::safe_file_name(remote), safe) << remote;
}

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(artifacts, pictures_saved_once_inside_the_folder) {
  ornil::testing::TempDir dir;
  common::ArtifactFiles files(dir.path());
  const rt::Map chart{{"artifact_id", "a1"},
                      {"file_name", "../chart.png"},
                      {"mime_type", "image/png"},
                      {"file_data", b64("PNG one")}};
  const rt::Map other{{"artifact_id", "a2"},
                      {"file_name", "chart.png"},
                      {"mime_type", "image/png"},
                      {"file_data", b64("PNG two")}};
  EXPECT_EQ(files.save(chart), dir.path() / "chart.png");
  EXPECT_EQ(files.save(chart), dir.path() / "chart.png") << "the same artifact again: not written twice";
  EXPECT_EQ(files.save(other), dir.path() / "chart-2.png") << "never over a file of this run";
  EXPECT_EQ(read(dir.path() / "chart.png"), "PNG one");
  EXPECT_EQ(read(dir.path() / "chart-2.png"), "PNG two");
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "chart.png"));

  EXPECT_EQ(
      files.save(rt::Map{
          {"artifact_id", "t"}, {"name", "t.csv"}, {"mime_type", "text/csv"}, {"file_data", b64("a,b")}}),
      std::nullopt)
      << "no picture";
  EXPECT_EQ(files.save(rt::Map{
                {"artifact_id", "b"}, {"name", "b.png"}, {"mime_type", "image/png"}, {"file_data", "abcde"}}),
            std::nullopt)
      << "does not decode";

  std::ostringstream out;
  files.print_saved(out, rt::Map{{"name", "pic"}, {"mime_type", "image/jpeg"}, {"file_data", b64("J")}});
  EXPECT_EQ(out.str(), "Saved: " + (dir.path() / "pic").string() + "\n") << "no id: its name";
}

}  // namespace
