// The S3-compatible client against a scripted loopback server: its configuration, the bucket
// lookup's states, input checks, the whole error table with causes kept, and listings a store
// would never end.
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/storage/clients/minio_client.hpp"
#include "runtime/http/url.hpp"
#include "tests/agents/scripted_s3_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace rt = ornil::rt;
using namespace ornil_agents::storage;
using namespace ornil_agents::storage::clients;
using ornil::testing::ScopedEnv;
using s3_test::ScriptedAnswer;

// Runs a MinioObjectStorage against a loopback server that gives out answers in the order a test
// queued them. Tests push the answers, call the client, and compare the result or error text,
// often together with the requests the server recorded. An answer must be queued before the call
// that uses it, and the bucket lookup uses answers too, either at construction or at the first
// upload. The fixture's failure helper turns a raised error into text and checks on the way that
// this key does not appear in it.
constexpr const char* SECRET = "s3cr3t-never-shown";

// GoogleTest builds a new fixture for each test, so queued answers and recorded requests do not
// carry over from one test to the next.
class ToolOutputS3Client : public ::testing::Test {
 protected:
  ornil::fakes::ServerThread<s3_test::ScriptedS3Server> s3;

  // Reads the endpoint from the running server, so it has to be built on call. secure is false
  // because the server is reached over plain http.
  MinioConfig config() const {
    return {
        .endpoint = s3->endpoint(), .access_key = "ak", .secret_key = SECRET, .bucket = "b", .secure = false};
  }
  // A client given the default minute for each exchange: ample for every answer that comes at once,
  // however busy the machine.
  std::unique_ptr<MinioObjectStorage> client(bool ensure_bucket = false, MinioLimits limits = {}) {
    // With ensure_bucket true the lookup is sent right here, so its answer must already be queued.
    // With false nothing is sent until a call needs the store, and the first upload does the
    // lookup.
    return std::make_unique<MinioObjectStorage>(config(), ensure_bucket, MinioTimeouts{}, limits);
  }
  // One that gives up on an answer after 1.5 s: for the answers that never come in time.
  std::unique_ptr<MinioObjectStorage> hasty_client() {
    return std::make_unique<MinioObjectStorage>(config(), false,
                                                MinioTimeouts{.request = std::chrono::milliseconds(1500)});
  }
  // The text of what `operation` raises as E, and that its cause is set.
  template <class E, class F>
  static std::string failure(F&& operation, bool with_cause = true) {
    // Only E is caught. An exception of another type leaves the helper and fails the test, so the
    // template argument is a check of the error's kind.
    try {
      operation();
    } catch (const E& error) {
      // Works both ways: with_cause false demands that no cause is set.
      EXPECT_EQ(static_cast<bool>(error.cause()), with_cause) << error.what();
      EXPECT_EQ(std::string(error.what()).find(SECRET), std::string::npos);
      return error.what();
    }
    // Equals no expected text or prefix, so an operation that does not throw fails the caller's
    // comparison.
    return "no error";
  }
};

TEST_F(ToolOutputS3Client, TheEnvironmentNamesTheStore) {
  // nullopt stands for a variable that is not set, which is a different case from one set to "".
  ScopedEnv url("OBJECT_STORAGE_URL", "store:9000"), user("OBJECT_STORAGE_USER", "ak"),
      password("OBJECT_STORAGE_PASSWORD", "pw"), bucket("OBJECT_STORAGE_BUCKET", "b"),
      secure("OBJECT_STORAGE_SECURE", std::nullopt);
  // With OBJECT_STORAGE_SECURE unset, secure comes out true.
  EXPECT_EQ(MinioConfig::from_env(), (MinioConfig{"store:9000", "ak", "pw", "b", true}));
  // Letter case does not matter but spaces do: " true" counts as false. An empty value is false as
  // well, although an unset variable gives true.
  const std::pair<const char*, bool> words[] = {{"TRUE", true}, {"Yes", true},    {"ON", true},
                                                {"1", true},    {"false", false}, {"0", false},
                                                {"no", false},  {"", false},      {" true", false}};
  for (const auto& [word, expected] : words) {
    ScopedEnv set("OBJECT_STORAGE_SECURE", word);
    EXPECT_EQ(MinioConfig::from_env().secure, expected) << "'" << word << "'";
  }
  // Takes the required variables one at a time, first empty and then unset. Both count as missing,
  // and the error lists the full set of names instead of the one at fault.
  for (const char* name :
       {"OBJECT_STORAGE_URL", "OBJECT_STORAGE_USER", "OBJECT_STORAGE_PASSWORD", "OBJECT_STORAGE_BUCKET"}) {
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(""), std::optional<std::string>()}) {
      // Lasts for one pass of the loop, so the other three variables keep good values and this one
      // alone causes the error.
      ScopedEnv missing(name, value);
      EXPECT_EQ(failure<rt::ValueError>([] { MinioConfig::from_env(); }, false),
                "MinIO configuration incomplete. Required environment variables: OBJECT_STORAGE_URL, "
                "OBJECT_STORAGE_USER, OBJECT_STORAGE_PASSWORD, OBJECT_STORAGE_BUCKET")
          << name;
    }
  }
  // The secret is printed as '***', so the text form of a config can be logged without it. The
  // values also show that the loop above put the variables back.
  EXPECT_EQ(MinioConfig::from_env().repr(),
            "MinioConfig(endpoint='store:9000', access_key='ak', secret_key='***', bucket='b', secure=True)");
}

TEST_F(ToolOutputS3Client, AnEndpointIsAHostAndPortOnly) {
  // A scheme, a path, user info and an empty string are each refused.
  for (const char* endpoint : {"http://store:9000", "store:9000/path", "user:pw@store", ""}) {
    MinioConfig bad = config();
    bad.endpoint = endpoint;
    // The false argument keeps the bucket lookup out of construction, so the ValueError comes from
    // the endpoint check itself.
    EXPECT_THROW(MinioObjectStorage made(bad, false), rt::ValueError) << endpoint;
  }
  EXPECT_TRUE(s3->requests().empty());
}

TEST_F(ToolOutputS3Client, TheBucketIsLookedUpOnceAndCreatedWhenMissing) {
  s3->push(ScriptedAnswer::plain(200));  // exists
  // ensure_bucket is left at its default, which looks the bucket up during construction and takes
  // the answer queued just before.
  auto existing = std::make_unique<MinioObjectStorage>(config());
  s3->push(ScriptedAnswer::plain(200));
  s3->push(ScriptedAnswer::plain(200));
  existing->upload("k1", rt::Bytes("a"));
  existing->upload("k2", rt::Bytes("b"));
  // One HEAD serves both uploads: a successful lookup is remembered by the client.
  EXPECT_EQ(s3->calls(), (std::vector<std::string>{"HEAD /b", "PUT /b/k1", "PUT /b/k2"}));

  // Two ways for creation to end well after a 404. Another client may create the bucket between
  // the HEAD and the PUT, so a 409 saying it is already owned counts as success.
  const struct {
    const char* what;
    ScriptedAnswer creation;
  } created[] = {{"created", ScriptedAnswer::plain(200)},
                 {"created by another client first", ScriptedAnswer::error(409, "BucketAlreadyOwnedByYou")}};
  for (const auto& c : created) {
    s3->push(ScriptedAnswer::plain(404));
    s3->push(c.creation);
    // The object lives only for this statement, so the next row starts with a lookup of its own.
    EXPECT_NO_THROW(MinioObjectStorage made(config())) << c.what;
  }
}

TEST_F(ToolOutputS3Client, ARefusedLookupIsAPermissionErrorAndAFailedOneIsTriedAgain) {
  const std::string denied =
      "Access denied: Insufficient permissions to create bucket 'b'. Please check your AWS/MinIO user "
      "permissions.";
  s3->push(ScriptedAnswer::plain(403));  // HEAD answers carry no body: the status says it
  EXPECT_EQ(failure<rt::PermissionError>([&] { MinioObjectStorage made(config()); }), denied);
  // Here the lookup finds no bucket and it is the creation that is refused. The error is the same
  // as for a refused lookup.
  s3->push(ScriptedAnswer::plain(404));
  s3->push(ScriptedAnswer::error(403, "AccessDenied"));
  EXPECT_EQ(failure<rt::PermissionError>([&] { MinioObjectStorage made(config()); }), denied);

  // Three requests have been made by now: one HEAD answered 403, then a HEAD and a PUT for the
  // refused creation.
  auto lazy = client();
  EXPECT_TRUE(s3->calls().size() == 3u);  // nothing sent at construction
  s3->push(ScriptedAnswer::plain(404));
  s3->push(ScriptedAnswer::error(500, "InternalError"));
  // A creation that fails for a reason other than permissions is a ConnectionError. The object
  // itself is not sent.
  EXPECT_EQ(failure<rt::ConnectionError>([&] { lazy->upload("k", rt::Bytes("x")); }),
            "Failed to create bucket 'b': S3 operation failed; code: InternalError, message: scripted "
            "InternalError, "
            "resource: /b, request_id: r1");
  // The failed lookup was not remembered, so the retry needs three answers: bucket HEAD, bucket
  // PUT and object PUT.
  s3->push(ScriptedAnswer::plain(404));
  s3->push(ScriptedAnswer::plain(200));
  s3->push(ScriptedAnswer::plain(200));
  EXPECT_EQ(lazy->upload("k", rt::Bytes("x")), "k");  // looked up again, then written
  // 3 from the refused clients, 2 from the failed upload and 3 from the retry make 8.
  EXPECT_EQ(s3->calls().size(), 8u);
}

TEST_F(ToolOutputS3Client, UploadsSendTheBytesOrTheStreamFromItsPosition) {
  s3->push(ScriptedAnswer::plain(200));
  auto store = std::make_unique<MinioObjectStorage>(config());
  s3->push(ScriptedAnswer::plain(200));
  store->upload("k", rt::Bytes("payload"), "ignored.txt", "text/csv",
                ObjectMetadata{{"storage_key", "t:c"}, {"format", "json"}});
  std::istringstream stream("skipREST");
  // Moves past "skip", so only "REST" may reach the server: an upload starts at the stream's
  // current position and does not rewind.
  stream.seekg(4);
  s3->push(ScriptedAnswer::plain(200));
  store->upload("s", &stream);
  const std::vector<s3_test::SeenRequest> seen = s3->requests();
  // seen[0] is the lookup's HEAD from construction, so the two uploads are at 1 and 2.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].body, "payload");
  EXPECT_EQ(seen[1].headers.get("Content-Type"), "text/csv");
  // Metadata names get the x-amz-meta- prefix and keep their underscore.
  EXPECT_EQ(seen[1].headers.get("x-amz-meta-storage_key"), "t:c");
  EXPECT_EQ(seen[1].headers.get("x-amz-meta-format"), "json");
  // Only the start is compared, because the rest of a Signature Version 4 header depends on the
  // time of signing.
  EXPECT_EQ(seen[1].headers.get("Authorization")->rfind("AWS4-HMAC-SHA256 Credential=ak/", 0), 0u);
  EXPECT_EQ(seen[2].body, "REST");
  // The type used when the caller gives none.
  EXPECT_EQ(seen[2].headers.get("Content-Type"), "application/octet-stream");

  // No content: refused before any write.
  std::istringstream empty("");
  // Holds three characters, but its position is at the end, so nothing is left to send and it is
  // refused like an empty stream.
  std::istringstream at_end("abc");
  at_end.seekg(3);
  // A plain std::streambuf answers each seek with failure, so this stream cannot report a
  // position. That makes it an invalid stream, not an empty one.
  struct NoSeek : std::streambuf {
  } no_seek_buffer;
  std::istream no_seek(&no_seek_buffer);
  EXPECT_EQ(failure<rt::ValueError>([&] { store->upload("e", rt::Bytes("")); }, false),
            "File stream is empty.");
  EXPECT_EQ(failure<rt::ValueError>([&] { store->upload("e", &empty); }, false), "File stream is empty.");
  EXPECT_EQ(failure<rt::ValueError>([&] { store->upload("e", &at_end); }, false), "File stream is empty.");
  EXPECT_EQ(
      failure<rt::ValueError>([&] { store->upload("e", &no_seek); }, false).rfind("Invalid file stream: ", 0),
      0u);
  // The cast selects the stream overload. A null pointer is reported as an invalid stream.
  EXPECT_EQ(failure<rt::ValueError>([&] { store->upload("e", static_cast<std::istream*>(nullptr)); }, false)
                .rfind("Invalid file stream: ", 0),
            0u);
  // Still the three requests from before, so none of the refused uploads reached the server.
  EXPECT_EQ(s3->requests().size(), 3u);
}

TEST_F(ToolOutputS3Client, EveryFailureMapsToItsKindAndText) {
  s3->push(ScriptedAnswer::plain(200));
  // Uses up the answer queued above for the lookup. Otherwise the upload row would spend its
  // answer on a lookup instead of on the object.
  auto store = client(true);
  // The ending shared by the rows answered with a scripted InternalError.
  const std::string s3_error =
      "S3 operation failed; code: InternalError, message: scripted InternalError, "
      "resource: /b, request_id: r1";
  // A missing bucket is a ConnectionError although its status is 404 too. The HEAD row has no body
  // to read, so its code comes from the status, and resource and request id stay empty. In the
  // Latin-1 row the byte E9 is not valid UTF-8 and becomes U+FFFD, written as EF BF BD. The
  // literals are split after the escape because the "e" that follows is itself a hex digit and
  // would be read as part of it.
  const struct {
    const char* what;
    ScriptedAnswer answer;
    std::function<void()> call;
    std::string text;
  } cases[] = {
      {"get 500", ScriptedAnswer::error(500, "InternalError"), [&] { store->get("k"); },
       "Failed to get object 'k': " + s3_error},
      {"get in a missing bucket", ScriptedAnswer::error(404, "NoSuchBucket"), [&] { store->get("k"); },
       "Failed to get object 'k': S3 operation failed; code: NoSuchBucket, message: scripted NoSuchBucket, "
       "resource: /b, request_id: r1"},
      {"delete 500", ScriptedAnswer::error(500, "InternalError"), [&] { store->delete_("k"); },
       "Failed to delete object 'k': " + s3_error},
      {"exists 403", ScriptedAnswer::plain(403), [&] { store->object_exists("k"); },
       "Failed to check object existence 'k': S3 operation failed; code: AccessDenied, message: the store "
       "answered "
       "403, resource: , request_id: "},
      {"upload 500", ScriptedAnswer::error(500, "InternalError"), [&] { store->upload("k", rt::Bytes("x")); },
       "Failed to upload object 'k' to Minio: " + s3_error},
      {"list 500", ScriptedAnswer::error(500, "InternalError"), [&] { store->list_objects(); },
       "Failed to list objects in bucket 'b': " + s3_error},
      {"get 503 from a gateway writing Latin-1",
       ScriptedAnswer::plain(503,
                             "<Error><Code>SlowDown</Code><Message>R\xe9"
                             "essayez</Message></Error>"),
       [&] { store->get("k"); },
       "Failed to get object 'k': S3 operation failed; code: SlowDown, message: R\xef\xbf\xbd"
       "essayez, "
       "resource: , request_id: "},
  };
  for (const auto& c : cases) {
    s3->push(c.answer);
    // failure() is called with its default here, so each row must also keep its cause.
    EXPECT_EQ(failure<rt::ConnectionError>(c.call), c.text) << c.what;
  }

  s3->push(ScriptedAnswer::error(404, "NoSuchKey"));
  // Written out instead of using failure(), because the type of the cause is checked too.
  // NoSuchKey is the code that turns a failed read into a KeyError.
  try {
    store->get("gone");
    ADD_FAILURE() << "a missing object was read";
  } catch (const rt::KeyError& error) {
    EXPECT_EQ(error.message(), "Object with key 'gone' not found");
    EXPECT_THROW(std::rethrow_exception(error.cause()), S3Error);
  }
  // Deleting an object that is not there counts as done, so a repeated delete does not fail.
  s3->push(ScriptedAnswer::error(404, "NoSuchKey"));
  EXPECT_NO_THROW(store->delete_("gone"));
  // For an existence check, a 404 without a body is the answer "no", not an error.
  s3->push(ScriptedAnswer::plain(404));
  EXPECT_FALSE(store->object_exists("gone"));
}

TEST_F(ToolOutputS3Client, ACutOrSlowAnswerIsANetworkError) {
  // Only the slow answers meet the hasty client; every other answer comes at once and has a minute.
  auto store = client();
  // Gives up after 1.5 s, while the late answers are set to 5 s, so the timeout comes first by a
  // wide margin.
  auto hasty = hasty_client();
  // Only prefixes are compared, since what follows describes the particular network failure. The
  // last row is an answer that is too large, which is reported like a broken connection.
  const struct {
    const char* what;
    ScriptedAnswer answer;
    std::function<void()> call;
    std::string prefix;
  } cases[] = {
      {"cut get", ScriptedAnswer::dropped(), [&] { store->get("k"); },
       "A network error occurred during object retrieval: "},
      {"slow get", ScriptedAnswer::late(std::chrono::milliseconds(5000)), [&] { hasty->get("k"); },
       "A network error occurred during object retrieval: "},
      {"cut delete", ScriptedAnswer::dropped(), [&] { store->delete_("k"); },
       "A network error occurred during file deletion: "},
      {"slow exists", ScriptedAnswer::late(std::chrono::milliseconds(5000)),
       [&] { hasty->object_exists("k"); }, "A network error occurred while checking object existence: "},
      {"cut list", ScriptedAnswer::dropped(), [&] { store->list_objects("p"); },
       "A network error occurred while listing objects: "},
      {"get past the body bound", ScriptedAnswer::oversized(), [&] { store->get("k"); },
       "A network error occurred during object retrieval: response body from "},
  };
  for (const auto& c : cases) {
    s3->push(c.answer);
    EXPECT_EQ(failure<rt::ConnectionError>(c.call).rfind(c.prefix, 0), 0u) << c.what;
  }
  // Nothing listening at all.
  MinioConfig nowhere = config();
  nowhere.endpoint = "127.0.0.1:1";
  // Constructed without a lookup, so this succeeds with no server there; the first upload is what
  // tries to connect.
  MinioObjectStorage unreachable(nowhere, false);
  // The lookup's network failure passes as the HTTP layer raised it.
  const std::string lookup =
      failure<rt::ConnectionError>([&] { unreachable.upload("k", rt::Bytes("x")); }, false);
  // rfind with position 0 tests the start of the text only. npos means the prefix is absent: the
  // lookup's failure is wrapped neither as a creation failure nor as an operation's network error.
  EXPECT_EQ(lookup.rfind("Failed to create bucket", 0), std::string::npos) << lookup;
  EXPECT_EQ(lookup.rfind("A network error occurred", 0), std::string::npos) << lookup;
  // get does no bucket lookup, so this failure is its own. It gets the retrieval prefix and keeps
  // its cause.
  EXPECT_EQ(failure<rt::ConnectionError>([&] {
              unreachable.get("k");
            }).rfind("A network error occurred during object retrieval: ", 0),
            0u);
}

TEST_F(ToolOutputS3Client, ListingFollowsContinuationTokens) {
  auto store = client();
  // The token contains "/" and "+" on purpose: a bare "+" in a query may be read as a space, so
  // the token has to be percent-encoded when it is sent back.
  s3->push(ScriptedAnswer::plain(
      200,
      "<ListBucketResult><IsTruncated>true</IsTruncated><NextContinuationToken>t/2+</NextContinuationToken>"
      "<Contents><Key>p/a</Key></Contents><Contents><Key>p/b</Key></Contents></ListBucketResult>"));
  s3->push(ScriptedAnswer::plain(
      200,
      "<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>p/c</Key></Contents>"
      "</ListBucketResult>"));
  // Keys of both pages are joined in the order they arrived.
  EXPECT_EQ(store->list_objects("p/"), (std::vector<std::string>{"p/a", "p/b", "p/c"}));
  const std::vector<s3_test::SeenRequest> seen = s3->requests();
  ASSERT_EQ(seen.size(), 2u);
  // The first request carries no token. The second repeats the prefix, so the continued listing
  // keeps its filter.
  EXPECT_EQ(seen[0].target, "/b?list-type=2&prefix=p%2F");
  EXPECT_EQ(seen[1].target, "/b?list-type=2&prefix=p%2F&continuation-token=t%2F2%2B");
}

// One page of a listing: truncated, with `token` as the next one, unless `token` is empty.
ScriptedAnswer listing_page(const std::string& token, const std::vector<std::string>& keys) {
  // Tokens and keys are put into the XML unescaped, so callers must pass text without characters
  // such as "<" or "&".
  std::string xml =
      "<ListBucketResult><IsTruncated>" + std::string(token.empty() ? "false" : "true") + "</IsTruncated>";
  if (!token.empty()) xml += "<NextContinuationToken>" + token + "</NextContinuationToken>";
  for (const std::string& key : keys) xml += "<Contents><Key>" + key + "</Key></Contents>";
  return ScriptedAnswer::plain(200, xml + "</ListBucketResult>");
}

TEST_F(ToolOutputS3Client, AListingThatWouldNeverEndFailsAtOnce) {
  auto store = client();
  const std::string failed = "Failed to list objects in bucket 'b': ";
  const std::string repeated =
      failed + "the store sent a continuation token of this listing again, which would be followed for ever";
  // max_keys limits two things separately: the keys collected and the tokens followed. With 3, a
  // fourth key fails; with 2, a third token fails even though no key was seen. Exactly reaching
  // either limit is allowed. The cycle A, B, A shows that a new token is compared with the earlier
  // ones of the listing, not just the last.
  const struct {
    const char* what;
    std::size_t max_keys;
    std::vector<ScriptedAnswer> pages;  // every one is asked for
    std::string error;                  // none: the listing ends with `keys`
    std::vector<std::string> keys;
  } cases[] = {
      {"the last token again",
       MAX_LISTED_KEYS,
       {listing_page("A", {"a"}), listing_page("A", {"b"})},
       repeated,
       {}},
      {"a cycle of two tokens",
       MAX_LISTED_KEYS,
       {listing_page("A", {"a"}), listing_page("B", {"b"}), listing_page("A", {"c"})},
       repeated,
       {}},
      {"keys past max_keys",
       3,
       {listing_page("A", {"a", "b"}), listing_page("B", {"c", "d"})},
       failed + "the listing holds more than max_keys (3) keys",
       {}},
      {"pages without keys past max_keys",
       2,
       {listing_page("A", {}), listing_page("B", {}), listing_page("C", {})},
       failed + "the listing goes on past max_keys (2) continuation tokens",
       {}},
      {"keys up to max_keys",
       4,
       {listing_page("A", {"a", "b"}), listing_page("", {"c", "d"})},
       "",
       {"a", "b", "c", "d"}},
      {"as many tokens as max_keys",
       2,
       {listing_page("A", {}), listing_page("B", {}), listing_page("", {"x"})},
       "",
       {"x"}},
  };
  for (const auto& c : cases) {
    // The server's record grows from row to row, so each row counts only the requests added since
    // this point.
    const std::size_t before = s3->requests().size();
    for (const ScriptedAnswer& page : c.pages) s3->push(page);
    if (c.error.empty()) {
      EXPECT_EQ(store->list_objects("", c.max_keys), c.keys) << c.what;
    } else {
      // No cause is expected, because the client itself ends the listing; no S3 or network error
      // lies beneath.
      EXPECT_EQ(failure<rt::ConnectionError>([&] { store->list_objects("", c.max_keys); }, false), c.error)
          << c.what;
    }
    // Shows that the client stops at the page that breaks the rule and asks for no further one.
    EXPECT_EQ(s3->requests().size() - before, c.pages.size()) << c.what;
  }
}

// What the store's answers may hold: a listing entry's key no longer than S3 allows, refused with
// the first page that breaks it whatever tokens follow; any answer but an object's content within
// max_answer_size, an object's content within the HTTP client's own bound.
TEST_F(ToolOutputS3Client, AnAnswerHoldsNoMoreThanAStoreMaySend) {
  constexpr std::size_t BOUND = 1024 * 1024;
  // Sets max_answer_size to 1 MiB, so that bodies of 2 MiB are enough to pass it.
  auto store = client(false, MinioLimits{.max_answer_size = BOUND});
  const std::string failed = "Failed to list objects in bucket 'b': ";
  const std::string network = "A network error occurred";
  const std::string longest(S3_MAX_KEY_SIZE, 'k');
  // Reduced to 2 MiB: above BOUND, yet still within the HTTP client's own limit, as the object row
  // below relies on.
  ScriptedAnswer error_past_bound = ScriptedAnswer::oversized();
  error_past_bound.status = 500;
  error_past_bound.mebibytes = 2;
  // The same large body with status 200, which serves as a listing page in one row and as an
  // object's content in another.
  ScriptedAnswer page_past_bound = error_past_bound;
  page_past_bound.status = 200;
  // Keys are tried at 1024 bytes, which passes, and at 1025, which fails. The 2 MiB body fails as
  // a listing page and as an error, but as an object it is read in full: 2 * 1048576 = 2097152
  // bytes.
  const struct {
    const char* what;
    std::vector<ScriptedAnswer> answers;  // every one is asked for
    std::function<std::string()> call;    // the error's text, or what came back
    std::string starts;
    std::string ends;
  } cases[] = {
      {"a key one byte past the longest",
       {listing_page("fresh-token", {longest + "k"})},
       [&] { return failure<rt::ConnectionError>([&] { store->list_objects(); }); },
       failed + "S3 operation failed; code: MalformedXML, message: a listing entry whose key is longer than "
                "S3 allows (1024 bytes)",
       ""},
      {"the longest key",
       {listing_page("", {longest})},
       [&] { return store->list_objects().at(0); },
       longest,
       ""},
      {"a listing page past the bound",
       {page_past_bound},
       [&] { return failure<rt::ConnectionError>([&] { store->list_objects(); }); },
       network + " while listing objects: response body from ",
       "exceeds the limit of 1048576 bytes (max_answer_size)"},
      {"an error past the bound",
       {error_past_bound},
       [&] { return failure<rt::ConnectionError>([&] { store->delete_("k"); }); },
       network + " during file deletion: response body from ",
       "(max_answer_size)"},
      {"an object past the bound of other answers",
       {page_past_bound},
       [&] { return std::to_string(store->get("k").size()); },
       std::to_string(2 * BOUND),
       ""},
  };
  for (const auto& c : cases) {
    const std::size_t before = s3->requests().size();
    for (const ScriptedAnswer& answer : c.answers) s3->push(answer);
    const std::string text = c.call();
    // The printed text is cut to 300 characters because a result can be a key of 1024.
    EXPECT_EQ(text.rfind(c.starts, 0), 0u) << c.what << ": " << text.substr(0, 300);
    // An empty ends matches any text, so rows that leave it empty are checked by their start
    // alone. The size test comes first to keep the subtraction from wrapping below zero.
    EXPECT_TRUE(text.size() >= c.ends.size() && text.compare(text.size() - c.ends.size(), c.ends.size(), c.ends) == 0)
        << c.what << ": " << text.substr(0, 300);
    // The row with the key that is too long offers a further token, yet one request is expected:
    // the listing stops at that page.
    EXPECT_EQ(s3->requests().size() - before, c.answers.size()) << c.what;
  }
}

TEST_F(ToolOutputS3Client, BadInputIsAValueErrorBeforeAnythingIsSent) {
  s3->push(ScriptedAnswer::plain(200));
  auto store = client(true);
  // Taken after the lookup, so any later rise means that a refused call did send something.
  const std::size_t lookup = s3->requests().size();
  // The bucket's own path, and paths that a store or proxy resolving them would turn into another.
  for (const std::string key :
       {"", ".", "..", "../other-bucket/x", "tool_outputs/../../x", "a/./b", "a/.."}) {
    const std::string text = "Object key must not be empty or have a '.' or '..' segment: '" + key + "'";
    // Each operation that takes a key must refuse it with the same text, including the presigned
    // URL, which sends nothing but would sign the path.
    const std::function<void()> calls[] = {
        [&] { store->get(key); }, [&] { store->upload(key, rt::Bytes("x")); }, [&] { store->delete_(key); },
        [&] { store->object_exists(key); }, [&] { store->generate_presigned_url(key); }};
    for (const auto& call : calls) EXPECT_EQ(failure<rt::ValueError>(call, false), text) << "'" << key << "'";
  }
  // Dots inside a segment, a leading "/" and a trailing one are keys like any other.
  for (const std::string key : {"a..b", ".hidden", "a/.../b", "/lead", "dir/"})
    EXPECT_NE(store->generate_presigned_url(key).find("/b/" + rt::percent_encode(key, true) + "?"),
              std::string::npos)
        << key;
  // A line break in a metadata value would end the header and start another one, here "b". The
  // error names the header but does not repeat the value.
  EXPECT_EQ(failure<rt::ValueError>(
                [&] {
                  store->upload("k", rt::Bytes("x"), std::nullopt, std::nullopt,
                                ObjectMetadata{{"a", "1\r\nb: 2"}});
                },
                false),
            "Invalid HTTP header value for 'x-amz-meta-a'");
  EXPECT_EQ(s3->requests().size(), lookup);
}

TEST_F(ToolOutputS3Client, PresignedUrlsLiveOneHourToSevenDays) {
  auto store = client();
  // Zero is refused as well as negative numbers.
  for (std::int64_t hours : {0, -1})
    EXPECT_EQ(failure<rt::ValueError>([&] { store->generate_presigned_url("k", hours); }, false),
              "Expiration time must be positive");
  // Seven days are 7 * 24 = 168 hours, so 169 is the first value past the limit.
  EXPECT_THROW(store->generate_presigned_url("k", 169), rt::ValueError);
  // No lifetime is given, so this URL also shows the default one.
  const std::string url = store->generate_presigned_url("dir/a b");
  // The slash in the key stays a path separator, while the space becomes %20.
  EXPECT_EQ(url.rfind("http://" + s3->endpoint() + "/b/dir/a%20b?X-Amz-Algorithm=AWS4-HMAC-SHA256&", 0), 0u)
      << url;
  // The default is 24 hours: 24 * 3600 = 86400 seconds.
  EXPECT_NE(url.find("&X-Amz-Expires=86400&"), std::string::npos);
  EXPECT_EQ(url.find(SECRET), std::string::npos);
  // Signing is done locally, without even a bucket lookup.
  EXPECT_TRUE(s3->requests().empty());
}

}  // namespace
