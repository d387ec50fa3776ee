/*
 * Checks the A2A artifact model and the MIME type tables beside it. The table tests go both ways:
 * a file name leads to a MIME type through a forgiving lookup with a fallback, and a MIME type
 * leads back to an extension through an exact lookup that may find nothing. The artifact tests
 * feed maps to model_validate and read the result through model_dump or through the collected
 * validation errors. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ornil_agents/a2a/types.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/value.hpp"

namespace {

namespace rt = ornil::rt;
using namespace ornil_agents::a2a;

// Searched for inside the reported message rather than compared whole, so text around it does not
// fail the test.
constexpr const char* kBase64Message = "Artifact.data must be a valid base64-encoded string";

// The sizes and the first and last members pin the enum's order, so a new member means updating
// them. Lookup by text is case-sensitive: "text/CSV" throws although "text/csv" is a member.
TEST(MimeTypeTest, MembersAreTheirTextAndFindTheSameEntries) {
  EXPECT_EQ(rt::enum_members<MimeType>().size(), 43u);
  EXPECT_EQ(rt::enum_members<MimeType>().front(), MimeType::TEXT_PLAIN);
  EXPECT_EQ(rt::enum_members<MimeType>().back(), MimeType::FONT_WOFF2);
  EXPECT_TRUE(MimeType::IMAGE_SVG == "image/svg+xml");
  EXPECT_EQ(rt::enum_from_value<MimeType>("application/x-tar"), MimeType::APPLICATION_TAR);
  EXPECT_THROW(rt::enum_from_value<MimeType>("text/CSV"), rt::ValueError);
  EXPECT_EQ(get_extension_from_mime_type(rt::to_string(MimeType::TEXT_CSV)),
            get_extension_from_mime_type("text/csv"));

  EXPECT_EQ(rt::enum_members<ArtifactType>().size(), 3u);
  EXPECT_TRUE(ArtifactType::DATA == "data");
  EXPECT_THROW(rt::enum_from_value<ArtifactType>("image"), rt::ValueError);
}

// The reverse table is shorter, 41 rows against 45, because several extensions share a type;
// ".html" and ".htm" both give "text/html".
TEST(ExtensionTablesTest, SizesOrderAndLaterRowWins) {
  ASSERT_EQ(EXTENSION_TO_MIME_TYPE.size(), 45u);
  EXPECT_EQ(EXTENSION_TO_MIME_TYPE.front().first, ".txt");
  EXPECT_EQ(EXTENSION_TO_MIME_TYPE.back().first, ".woff2");
  ASSERT_EQ(MIME_TYPE_TO_EXTENSION.size(), 41u);
  // "text/html" keeps the position of ".html" (the second row) but takes ".htm".
  EXPECT_EQ(MIME_TYPE_TO_EXTENSION[1].first, MimeType::TEXT_HTML);
  EXPECT_EQ(MIME_TYPE_TO_EXTENSION[1].second, ".htm");
  EXPECT_EQ(MIME_TYPE_TO_EXTENSION[2].first, MimeType::TEXT_CSS);
}

// The text after the last dot decides, without regard to case, so "archive.tar.gz" is looked up as
// ".gz". A dot in a directory name does not count, and a trailing space is not trimmed. The last
// case holds the Kelvin sign, which becomes a plain "k" only under Unicode lower-casing, giving
// ".mkv".
TEST(ExtensionTablesTest, MimeTypeFromFileName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"report.CSV", "text/csv"},
      {"photo.JPG", "image/jpeg"},
      {"page.htm", "text/html"},
      {"archive.tar.gz", "application/gzip"},
      {"README", "application/octet-stream"},
      {"name.", "application/octet-stream"},
      {".env", "application/octet-stream"},
      {"data.xyz", "application/octet-stream"},
      {"backup.old/readme", "application/octet-stream"},
      {"feed.xml", "text/xml"},
      {"app.js", "text/javascript"},
      {"a.tiff", "image/tiff"},
      {"dir.v2/file.png", "image/png"},
      {"x.png ", "application/octet-stream"},
      {"film.M\u212aV", "video/x-matroska"}};
  for (const auto& [name, mime] : cases) EXPECT_EQ(get_mime_type_from_filename(name), mime) << name;
}

// This direction does no lower-casing, trimming or removal of parameters.
// "application/octet-stream", the fallback for unknown file names, has no extension of its own, so
// the two lookups are not inverses.
TEST(ExtensionTablesTest, ExtensionFromMimeTypeIsExact) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"text/html", ".htm"},
      {"image/jpeg", ".jpeg"},
      {"image/tiff", ".tif"},
      {"text/markdown", ".markdown"},
      {"text/csv", ".csv"},
      {"application/xml", std::nullopt},
      {"application/octet-stream", std::nullopt},
      {"TEXT/CSV", std::nullopt},
      {"text/csv; charset=utf-8", std::nullopt},
      {" text/csv", std::nullopt}};
  for (const auto& [mime, extension] : cases)
    EXPECT_EQ(get_extension_from_mime_type(mime), extension) << mime;
}

TEST(ArtifactTest, PayloadHasAllSixKeysInOrder) {
  auto artifact =
      Artifact::model_validate(rt::Map{{"data", "aGk="}, {"name", "hi.txt"}, {"mime_type", "text/plain"}});
  rt::Map payload = artifact.model_dump();
  // The order is that of the model's fields, not of the input, which began with "data". Fields
  // left out still appear with their defaults.
  EXPECT_EQ(payload.keys(), (std::vector<std::string>{"artifact_type", "data", "name", "description",
                                                      "mime_type", "metadata"}));
  EXPECT_EQ(payload.at("artifact_type"), rt::Value("file"));
  EXPECT_EQ(payload.at("description"), rt::Value(""));
  EXPECT_TRUE(payload.at("metadata").is_null());
}

// Empty data is accepted, and mime_type is free text: a type outside the MimeType enum passes.
TEST(ArtifactTest, UndeclaredKeysDroppedAndMetadataPassedThrough) {
  auto artifact = Artifact::model_validate(rt::Map{{"artifact_type", "data"},
                                                   {"data", ""},
                                                   {"name", "n"},
                                                   {"mime_type", "application/x-anything"},
                                                   {"metadata", rt::Map{{"k", 1}}},
                                                   {"text", "dropped"}});
  EXPECT_EQ(artifact.artifact_type, ArtifactType::DATA);
  rt::Map payload = artifact.model_dump();
  EXPECT_FALSE(payload.contains("text"));
  EXPECT_EQ(payload.at("metadata"), rt::Value(rt::Map{{"k", 1}}));
}

// The valid strings cover both padding lengths, no padding and the characters "+" and "/". The
// invalid ones cover missing, surplus or misplaced padding, whitespace, the URL-safe characters
// "-" and "_", and non-ASCII bytes.
TEST(ArtifactTest, StrictBase64) {
  const std::vector<std::string> valid = {"", "QQ==", "QUI=", "QUJD", "aGVsbG8gd29ybGQ=", "+/+/"};
  for (const auto& data : valid) {
    EXPECT_EQ(Artifact::validate_base64(data), data);
    EXPECT_NO_THROW(Artifact::model_validate(rt::Map{{"data", data}, {"name", "n"}, {"mime_type", "m"}}))
        << data;
  }
  const std::vector<std::string> invalid = {
      "QQ",    "QQ=",   "QUJD\n",   "QU JD",    "QUJD-_", "ab-_",        "=QUJ",
      "QUJD=", "QQ===", "QUJD====", "QQ==QQ==", "Q===",   "QUJD\xc3\xa9"};
  for (const auto& data : invalid) {
    // Called directly the validator throws a plain ValueError; through the model the same failure
    // arrives as a ValidationError that names the field.
    EXPECT_THROW(Artifact::validate_base64(data), rt::ValueError) << data;
    try {
      Artifact::model_validate(rt::Map{{"data", data}, {"name", "n"}, {"mime_type", "m"}});
      // Records a failure without leaving the loop, so the remaining strings are still tried.
      ADD_FAILURE() << "accepted " << data;
    } catch (const rt::ValidationError& e) {
      ASSERT_EQ(e.errors().size(), 1u);
      EXPECT_EQ(e.errors()[0].loc, std::vector<std::string>{"data"});
      EXPECT_NE(e.errors()[0].msg.find(kBase64Message), std::string::npos) << e.errors()[0].msg;
    }
  }
}

// One throw carries the errors of four fields, in field order rather than input order. "data" is
// missing from the list because "QQ==" is valid, and "description" because it has a default.
TEST(ArtifactTest, MissingAndWrongFieldsAreNamed) {
  try {
    Artifact::model_validate(rt::Map{{"data", "QQ=="}, {"artifact_type", "image"}, {"metadata", "x"}});
    FAIL();
  } catch (const rt::ValidationError& e) {
    std::vector<std::string> fields;
    for (const auto& error : e.errors()) fields.push_back(error.loc.front());
    EXPECT_EQ(fields, (std::vector<std::string>{"artifact_type", "name", "mime_type", "metadata"}));
  }
}

}  // namespace
