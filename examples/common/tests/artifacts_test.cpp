// What the A2A clients make of received artifact records: the shown fields (absent against null),
// the file data's line by the exact MIME type (the CSV preview's 200 code points and its "...",
// data that does not decode, a CSV that is no UTF-8), a server's control characters shown escaped,
// and the pictures saved once each, under a safe name, as new files inside the folder.
#include "examples/common/artifacts.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "examples/common/program.hpp"
#include "runtime/text/base64.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace rt = ornil::rt;
namespace common = ornil_agents::examples::common;

std::string b64(const std::string& bytes) { return rt::base64::encode(bytes); }

// Returns the whole text print_file_data writes, line end included, so a case can compare it
// exactly; an artifact that prints nothing gives "".
std::string file_data_line(rt::Map artifact) {
  std::ostringstream out;
  common::print_file_data(out, artifact);
  return out.str();
}

// A key present with null reads "None" while an absent key reads "unknown", so the two states stay
// apart in the output.
TEST(artifacts, shown_fields) {
  const rt::Map artifact{{"name", rt::Value()}, {"mime_type", "image/png"}};
  EXPECT_EQ(common::shown_field(artifact, "name"), "None");
  EXPECT_EQ(common::shown_field(artifact, "mime_type"), "image/png");
  EXPECT_EQ(common::shown_field(artifact, "file_name"), "unknown");
}

// Null or empty data gives no line whatever the type. After that the type must match exactly:
// "Text/CSV" or a parameter after "text/csv" falls to the general line, as an absent type does.
TEST(artifacts, file_data_lines) {
  // 500 code points, but "é" takes two bytes in UTF-8, so its second byte is byte 201. A cut after
  // 200 bytes would split it; a cut after 200 code points ends just behind it.
  const std::string long_csv = std::string(199, 'a') + "é" + std::string(300, 'b');
  struct Case {
    std::string what;
    rt::Value mime;
    rt::Value data;
    std::string line;
  };
  // The "..." follows short texts too, and a line break inside the preview is followed by "  | ".
  // "TmFt" decodes to "Nam" and "ZQ==" to "e", so the line feed between them must be skipped to
  // get "Name"; "TmFtZQ=" lacks one "=" and fails for a CSV and a picture alike.
  const std::vector<Case> cases = {
      {"two CSV lines, the second ending in ...", "text/csv", b64("Name,Age\nAda,36"),
       "CSV Preview (first 200 chars): Name,Age\n  | Ada,36...\n"},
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
    // A null type leaves the key out, so the "no type" row tests an absent mime_type, not a null
    // one.
    if (!c.mime.is_null()) artifact.set("mime_type", c.mime);
    EXPECT_EQ(file_data_line(artifact), c.line) << c.what;
  }
  // The table sets file_data in each row, so an absent key needs its own check.
  EXPECT_EQ(file_data_line(rt::Map{{"mime_type", "text/csv"}}), "") << "no file_data key";
}

// With a limit of 3, the lines counted are the pieces between line feeds. The limit applies to
// those pieces before blank ones are dropped, so a blank line uses up one of the three places.
TEST(artifacts, file_previews) {
  struct Case {
    std::string what;
    rt::Value mime;
    rt::Value data;
    std::string lines;
  };
  // Six line feeds make seven pieces, the last one empty: three are printed and 7 - 3 = 4 are
  // reported as more.
  const std::string csv_header_and_five = "h1,h2\nr1\nr2\nr3\nr4\nr5\n";
  // In "a\n  \nc\nd" the first three pieces are "a", a blank and "c", so two lines are printed and
  // one more is reported. The size given for other types is the length of the encoded text: "YSxi"
  // is 4 characters though it decodes to the 3 bytes "a,b". The byte 0xc3 opens a two-byte
  // sequence, hence "unexpected end of data" where 0xff is an invalid start byte.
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
  // The third argument replaces "unknown" for an absent key only; a null value still reads "None".
  EXPECT_EQ(common::shown_field(rt::Map{}, "description", "No description"), "No description");
  EXPECT_EQ(common::shown_field(rt::Map{{"description", rt::Value()}}, "description", "No description"),
            "None");
}

TEST(artifacts, safe_file_names) {
  // The part after the last slash or backslash is kept, and "artifact" stands in when nothing is
  // left. A leading dot becomes "_". Replacement goes by character: the two bytes of "é" give one
  // "_", while two bytes that are no UTF-8 give two. The stem is cut to 100 characters with the
  // extension added after it, but an ending too long to be an extension counts in the 100: "x."
  // and 98 letters. The NUL row passes its length, 8, since a plain literal would end at the NUL.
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
      {"café.png", "caf_.png"},
      {std::string("nul\0.png", 8), "nul_.png"},
      {"\xff\xfe.png", "__.png"},
      {".", "_"},
      {std::string(300, 'a') + ".png", std::string(100, 'a') + ".png"},
      {std::string(150, 'e') + "é.jpeg", std::string(100, 'e') + ".jpeg"},
      {"x." + std::string(300, 'b'), "x." + std::string(98, 'b')},  // too long to be an extension
  };
  for (const auto& [remote, safe] : cases) EXPECT_EQ(common::safe_file_name(remote), safe) << remote;
}

// Binary mode returns the bytes unchanged. A file that cannot be opened reads as "", so comparing
// with an expected text still fails.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The order of the saves matters: the first takes the name chart.png, the second repeats its id,
// and the third has a new id but the same name.
TEST(artifacts, pictures_saved_once_inside_the_folder) {
  ornil::testing::TempDir dir;
  // One object serves the whole test, because the ids already saved are remembered between calls
  // to save.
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
  EXPECT_EQ(files.save(chart), std::nullopt) << "the same artifact again: not written twice";
  EXPECT_EQ(files.save(other), dir.path() / "chart-2.png") << "never over a file of this run";
  EXPECT_EQ(read(dir.path() / "chart.png"), "PNG one");
  EXPECT_EQ(read(dir.path() / "chart-2.png"), "PNG two");
  // "../chart.png" taken as a path would have landed here, in the folder's parent.
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "chart.png"));

  // save answers nullopt for a repeated artifact, for a type that is no picture and for data that
  // does not decode; the result alone does not tell which.
  EXPECT_EQ(
      files.save(rt::Map{
          {"artifact_id", "t"}, {"name", "t.csv"}, {"mime_type", "text/csv"}, {"file_data", b64("a,b")}}),
      std::nullopt)
      << "no picture";
  // Base64 works in groups of four characters; the fifth of "abcde" is left alone and cannot make
  // a byte.
  EXPECT_EQ(files.save(rt::Map{
                {"artifact_id", "b"}, {"name", "b.png"}, {"mime_type", "image/png"}, {"file_data", "abcde"}}),
            std::nullopt)
      << "does not decode";

  std::ostringstream out;
  // With neither artifact_id nor file_name the name is used for the file, and no extension is
  // added for the type.
  files.print_saved(out, rt::Map{{"name", "pic"}, {"mime_type", "image/jpeg"}, {"file_data", b64("J")}});
  EXPECT_EQ(out.str(), "Saved: " + (dir.path() / "pic").string() + "\n") << "no id: its name";
  // Empties the stream, so the next check sees only what the second call prints.
  out.str("");
  files.print_saved(out, chart);
  EXPECT_EQ(out.str(), "") << "a picture saved before is not named again";
}

// The name is the id as well, so pictures of different names are different artifacts even when
// their safe file names are equal, as "taken.png" and "again/taken.png" are.
rt::Map picture(const std::string& name, const std::string& bytes) {
  return rt::Map{
      {"artifact_id", name}, {"file_name", name}, {"mime_type", "image/png"}, {"file_data", b64(bytes)}};
}

// Each name to be saved is first occupied by another kind of entry: plain files, an executable,
// links, a folder and a fifo. Each save must pick a free name and leave the entry as it was.
TEST(artifacts, a_picture_is_a_new_file_never_over_or_through_what_is_there) {
  ornil::testing::TempDir dir;
  const std::filesystem::path out = dir.path() / "out";
  const std::filesystem::path victim = dir.write("victim.txt", "the user's");
  // This write also has to bring the folder "out" into being, which the links, the folder and the
  // fifo below need.
  const std::filesystem::path script = dir.write("out/run.sh", "#!/bin/sh\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  dir.write("out/CMakeLists.txt", "the user's");
  // A relative link is resolved from its own folder, so this one leads to victim.txt outside
  // "out"; writing through it would change that file.
  std::filesystem::create_symlink("../victim.txt", out / "ok.png");
  // The target does not exist, so std::filesystem::exists, which follows links, says false for
  // this name, while opening it to write could create nowhere.png outside the folder.
  std::filesystem::create_symlink("../nowhere.png", out / "dangling.png");
  std::filesystem::create_directory(out / "folder.png");
  // Opening a fifo for writing normally waits for a reader, so a save that opened this one could
  // hang the test.
  ASSERT_EQ(::mkfifo((out / "fifo.png").c_str(), 0600), 0);
  dir.write("out/taken-2.png", "the user's");
  dir.write("out/taken.png", "the user's");

  common::ArtifactFiles files(out);
  for (const std::string& name : std::vector<std::string>{"CMakeLists.txt", "run.sh", "ok.png",
                                                          "dangling.png", "folder.png", "fifo.png"}) {
    const std::filesystem::path taken(name);
    // The suffix goes between stem and extension: "run.sh" gives "run-2.sh".
    const std::filesystem::path saved = out / (taken.stem().string() + "-2" + taken.extension().string());
    EXPECT_EQ(files.save(picture(name, "PNG " + name)), saved) << name;
    EXPECT_EQ(read(saved), "PNG " + name) << name;
    // run.sh has the execute bit, but the picture saved beside it must not get it.
    EXPECT_EQ(std::filesystem::status(saved).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::none)
        << name << ": a new file, not executable";
  }
  // taken.png and taken-2.png come from the set-up, so 3 is the first free suffix; the next save
  // is cut to the same name and finds 3 in use too.
  EXPECT_EQ(files.save(picture("taken.png", "PNG")), out / "taken-3.png") << "the next free suffix";
  EXPECT_EQ(files.save(picture("again/taken.png", "PNG")), out / "taken-4.png");
  EXPECT_EQ(read(victim), "the user's") << "never through a link out of the folder";
  EXPECT_EQ(read(out / "CMakeLists.txt"), "the user's");
  EXPECT_EQ(read(script), "#!/bin/sh\n");
  // read_symlink gives the link's own text without following it, which shows the link itself was
  // not replaced.
  EXPECT_EQ(std::filesystem::read_symlink(out / "dangling.png"), "../nowhere.png");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nowhere.png"));
  EXPECT_TRUE(std::filesystem::is_directory(out / "folder.png"));
  EXPECT_TRUE(std::filesystem::is_fifo(out / "fifo.png"));

  // A name too long for a file stops nothing: it is cut, and the next artifact is saved too.
  const std::string long_name = std::string(300, 'l') + ".png";
  // 304 characters exceed the 255 bytes common file systems allow for a name; cut, it has 104.
  EXPECT_EQ(files.save(picture(long_name, "long")), out / (std::string(100, 'l') + ".png"));
  EXPECT_EQ(files.save(picture("after.png", "after")), out / "after.png");
}

// Both levels, "new" and "pictures", are missing at first and must be made.
TEST(artifacts, the_folder_is_made_when_missing_and_may_be_a_link) {
  ornil::testing::TempDir dir;
  common::ArtifactFiles made(dir.path() / "new" / "pictures");
  EXPECT_EQ(made.save(picture("a.png", "A")), dir.path() / "new" / "pictures" / "a.png");
  std::filesystem::create_directory_symlink("new/pictures", dir.path() / "linked");
  common::ArtifactFiles linked(dir.path() / "linked");
  // The returned path keeps the link's spelling; the read below finds the bytes in the folder the
  // link points to.
  EXPECT_EQ(linked.save(picture("b.png", "B")), dir.path() / "linked" / "b.png");
  EXPECT_EQ(read(dir.path() / "new" / "pictures" / "b.png"), "B");

  const std::filesystem::path file = dir.write("a_file", "");
  try {
    // The constructor itself must throw, before a picture arrives. Only the start of the message
    // is compared; the reason after it is left open.
    common::ArtifactFiles refused(file);
    ADD_FAILURE() << "a file as the folder";
  } catch (const common::SetupFailure& failure) {
    EXPECT_EQ(std::string(failure.what()).rfind("cannot create --out-dir " + file.string() + ": ", 0), 0u)
        << failure.what();
  }
}

TEST(artifacts, a_servers_control_characters_are_shown_escaped) {
  // The fields carry terminal escape sequences and line breaks shaped to pass for the client's own
  // output, such as a "Saved:" line.
  const rt::Map artifact{{"name", "\x1b]0;owned\x07.png"},
                         {"description", "\x1b[31mred\nSaved: ./forged.png"},
                         {"mime_type", "image/png\r\n  Image format: forged"},
                         {"file_data", b64("png")}};
  EXPECT_EQ(common::shown_field(artifact, "name"), "\\x1b]0;owned\\x07.png");
  // A field is one line: a line break in it would start a line of the server's choosing.
  EXPECT_EQ(common::shown_field(artifact, "description"), "\\x1b[31mred\\nSaved: ./forged.png");
  std::ostringstream picture;
  common::print_file_preview(picture, artifact, 3);
  // The type still counts as a picture with text after "image/png", and its line break is printed
  // as the characters \r\n, so the forged format stays on the same line.
  EXPECT_EQ(picture.str(), "  Image size: 3 bytes\n  Image format: image/png\\r\\n  Image format: forged\n");
  // In CSV text a line feed, and a carriage return right before it, stay as line ends. A carriage
  // return elsewhere is escaped, since a terminal would go back and overwrite the start of the
  // line.
  EXPECT_EQ(file_data_line(rt::Map{{"mime_type", "text/csv"}, {"file_data", b64("a,\x1b[2J\r\nb\rc")}}),
            "CSV Preview (first 200 chars): a,\\x1b[2J\r\n  | b\\rc...\n");
  std::ostringstream out;
  // The bytes c2 9b are the UTF-8 form of one control character, U+009B, so they are shown as a
  // single \x9b.
  common::print_file_preview(
      out, rt::Map{{"mime_type", "text/csv"}, {"file_data", b64("h\r\n\x1b[2J,\xc2\x9b\n")}}, 3);
  EXPECT_EQ(out.str(), "  CSV Content (3 lines):\n    h\r\n    \\x1b[2J,\\x9b\n");
}

}  // namespace
