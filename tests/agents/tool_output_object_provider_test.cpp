// The object storage provider over an object storage client that keeps objects in a map: object
// keys, bodies in both forms, content types and metadata, and how every failure is reported.
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/storage/providers/object_storage.hpp"
#include "ornil_agents/storage/providers/tagged_form.hpp"
#include "ornil_agents/utils/langgraph/tool_output_management.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/value/enums.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
using namespace ornil_agents::storage;
using namespace ornil_agents::storage::providers;

// Supplies an enum member for the tagged round trip below, where GREEN has to come back equal and
// of the same kind.
ORNIL_PLAIN_ENUM(Colour, (RED, "red"), (GREEN, "green"));

// Holds what one upload received, so tests can check body, content type and metadata separately.
// The file name is not kept here; only its presence shows, in the call log.
struct StoredObject {
  rt::Bytes body;
  std::optional<std::string> content_type;
  std::optional<ObjectMetadata> metadata;
};

// Objects in a map; `fail` makes every operation raise what it throws.
class MapObjectStore : public BaseObjectStorageClient {
 public:
  std::map<std::string, StoredObject> objects;
  // One line per client call in order, added before the call can fail. An empty log therefore
  // proves that the provider gave up before reaching the client.
  std::vector<std::string> calls;
  // Empty by default, which tests as false and lets operations succeed. A test assigns a throwing
  // function to simulate an outage.
  std::function<void()> fail;

  bool object_exists(const std::string& key) override {
    call("exists " + key);
    return objects.contains(key);
  }
  std::string upload(const std::string& key, FileStream stream, std::optional<std::string> filename,
                     std::optional<std::string> content_type,
                     std::optional<ObjectMetadata> metadata) override {
    // Only the presence of a file name is logged, as a trailing " named", so an exact match on the
    // log also shows that none was passed.
    call("upload " + key + (filename ? " named" : ""));
    // std::get demands the bytes alternative: a provider that handed over another kind of stream
    // would end in std::bad_variant_access. Uploading to an existing key replaces the whole entry.
    objects[key] = {std::get<rt::Bytes>(stream), content_type, metadata};
    return key;
  }
  rt::Bytes get(const std::string& key) override {
    call("get " + key);
    auto found = objects.find(key);
    // The text names the full object key, prefix included. The mapping test expects it quoted
    // inside the provider's own message.
    if (found == objects.end()) throw rt::KeyError("Object with key '" + key + "' not found");
    return found->second.body;
  }
  void delete_(const std::string& key) override {
    call("delete " + key);
    // Erasing an absent key does nothing, so deleting twice is no error at this level.
    objects.erase(key);
  }
  std::string generate_presigned_url(const std::string& key, std::int64_t expires,
                                     std::optional<ObjectMetadata>) override {
    // The expiry appears only in the log, not in the URL, so the log is where tests see which
    // value the provider passed on.
    call("presign " + key + " " + std::to_string(expires));
    return "http://store/" + key;
  }

 private:
  void call(std::string what) {
    // Recording comes before failing, so a call that throws still leaves its line in the log.
    calls.push_back(std::move(what));
    if (fail) fail();
  }
};

class ToolOutputProvidersObjectStorage : public ::testing::Test {
 protected:
  // Members are built in declaration order and destroyed in reverse, so the manager exists before
  // the capture and outlives it.
  ornil_agents::utils::LoggerManager logging;
  ornil::testing::LogCapture capture;
  // Shared with each provider a test builds, so the test can look at objects and calls behind the
  // provider's back.
  std::shared_ptr<MapObjectStore> store = std::make_shared<MapObjectStore>();

  // Runs the operation and returns the text of the E it throws, or "no error" if it returns. An
  // exception of an unrelated type is not caught and fails the test, so choosing E also checks the
  // error's type.
  template <class E = StorageError, class F>
  static std::string failure(F&& operation) {
    try {
      operation();
    } catch (const E& error) {
      return error.what();
    }
    return "no error";
  }
};

TEST_F(ToolOutputProvidersObjectStorage, ThePrefixIsNormalisedAtItsEndOnly) {
  // An empty prefix stays empty, so keys gain no leading slash. Otherwise the prefix ends in
  // exactly one slash: "a//" becomes "a/" and "test_prefix" gives "test_prefix/t1:c/x". A leading
  // slash is left as it is.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},   {"tool_outputs/", "tool_outputs/"}, {"test_prefix", "test_prefix/"}, {"a//", "a/"},
      {"/", "/"}, {"/lead/inner", "/lead/inner/"}};
  for (const auto& [given, normalised] : cases) {
    ObjectStorageProvider provider(store, given);
    EXPECT_EQ(provider.prefix, normalised) << given;
    EXPECT_EQ(provider._get_object_key("t1:c/x"), normalised + "t1:c/x");
  }
}

TEST_F(ToolOutputProvidersObjectStorage, AKeyThatWouldLeaveThePrefixIsRefusedBeforeTheClient) {
  ObjectStorageProvider provider(store, "tool_outputs/");
  // Covers a dot segment alone, at the start, in the middle and at the end, plus one and two
  // leading slashes.
  for (const std::string key : {"../../other-bucket/x", "..", ".", "a/./b", "a/..", "/abs/key", "//x"}) {
    const std::string text =
        "Storage key must not begin with '/' or have a '.' or '..' segment: '" + key + "'";
    // The five operations that take a key must share the same check, with the same text. One that
    // skipped it would either return "no error" or throw something else.
    const std::function<void()> calls[] = {[&] { provider.store(key, rt::Value(1)); },
                                           [&] { provider.retrieve(key); }, [&] { provider.exists(key); },
                                           [&] { provider.delete_(key); },
                                           [&] { provider.get_presigned_url(key); }};
    // The refusal is a ValueError about the argument, not the StorageError that failure() looks
    // for by default.
    for (const auto& call : calls) EXPECT_EQ(failure<rt::ValueError>(call), text) << key;
  }
  // The client logs a call before doing anything else, so an empty log shows that the check ran
  // first.
  EXPECT_TRUE(store->calls.empty());
  // Dots inside a segment are no dot segments, and the manager's keys are escaped: all stay keys.
  const std::string escaped = ornil_agents::utils::langgraph::tool_output_storage_key("..", "../x");
  // "a..b" and ".hidden:c" pass because no whole segment equals "." or "..". The manager's key
  // passes although both of its parts contain dots.
  for (const std::string& key :
       {std::string("a..b"), std::string(".hidden:c"), std::string("t1:c/x"), escaped}) {
    provider.store(key, rt::Value(1));
    EXPECT_TRUE(store->objects.contains("tool_outputs/" + key)) << key;
  }
}

TEST_F(ToolOutputProvidersObjectStorage, EachFormWritesItsBodyContentTypeAndMetadata) {
  // Picked so the two forms differ: JSON has to escape the accented letter and has no type for raw
  // bytes, while the tagged form can keep both.
  const rt::Value data = rt::Value::map(
      {{"caf\xC3\xA9", rt::Value::list({1, 2.5, true, rt::Value()})}, {"raw", rt::Value(rt::Bytes("\x01"))}});
  ObjectStorageProvider as_json(store, "tool_outputs", true);
  as_json.store("t1:c1", data);
  const StoredObject& json = store->objects.at("tool_outputs/t1:c1");
  // The bytes value turns into its printed form b'\x01', whose backslash JSON then doubles.
  // Reading it back gives that text, not bytes, so JSON storage loses the type.
  EXPECT_EQ(json.body.data(), "{\"caf\\u00e9\": [1, 2.5, true, null], \"raw\": \"b'\\\\x01'\"}");
  EXPECT_EQ(json.content_type, "application/json");
  // The metadata carries the caller's key without the prefix, while the object itself sits under
  // the prefixed key.
  EXPECT_EQ(json.metadata, (ObjectMetadata{{"storage_key", "t1:c1"}, {"format", "json"}}));
  // Checked before the retrieve below, which would add a "get" line to the log.
  EXPECT_EQ(store->calls, std::vector<std::string>{"upload tool_outputs/t1:c1"});  // no file name
  EXPECT_EQ(
      as_json.retrieve("t1:c1"),
      rt::Value::map({{"caf\xC3\xA9", rt::Value::list({1, 2.5, true, rt::Value()})}, {"raw", "b'\\x01'"}}));

  // Leaving out the third argument selects the tagged form.
  ObjectStorageProvider native(store, "tool_outputs");
  native.store("t1:c2", data);
  const StoredObject& tagged = store->objects.at("tool_outputs/t1:c2");
  EXPECT_EQ(tagged.body.data().substr(0, 5), std::string("ORNT\x01", 5));
  EXPECT_EQ(tagged.content_type, "application/octet-stream");
  EXPECT_EQ(tagged.metadata, (ObjectMetadata{{"storage_key", "t1:c2"}, {"format", "tagged"}}));
  EXPECT_EQ(native.retrieve("t1:c2"), data);  // types kept, bytes included
  EXPECT_TRUE(native.retrieve("t1:c2").get("raw").is_bytes());
  // One debug line per store, naming the full object key. The retrieves in between add none at
  // this level.
  EXPECT_EQ(capture.messages(rt::logging::DEBUG),
            (std::vector<std::string>{"Stored data to object storage: tool_outputs/t1:c1",
                                      "Stored data to object storage: tool_outputs/t1:c2"}));
}

TEST_F(ToolOutputProvidersObjectStorage, TheTaggedFormKeepsEveryDataKindAndRefusesAnythingElse) {
  const double inf = std::numeric_limits<double>::infinity();
  // Edge values of each kind: the smallest 64-bit integer, an infinity, empty text, bytes with a
  // zero and a non-UTF-8 byte, empty containers inside others, and an empty map key.
  const rt::Value values[] = {
      rt::Value(),
      rt::Value(false),
      rt::Value(std::numeric_limits<std::int64_t>::min()),
      rt::Value(-inf),
      rt::Value(""),
      rt::Value(rt::Bytes(std::string("\0\xff", 2))),
      rt::Value::list({rt::make_list(), rt::Value::map({{"", rt::make_map()}})}),
      rt::to_value(Colour::GREEN),
  };
  for (const rt::Value& value : values) {
    const rt::Value back = decode_tagged(encode_tagged(value));
    EXPECT_EQ(back, value) << value.repr();
    // Kind is compared as well as equality, so a value that came back equal but as another kind
    // would still be noticed.
    EXPECT_EQ(back.kind(), value.kind()) << value.repr();
  }
  // NaN is not equal to itself, so it cannot go through the comparison loop above.
  EXPECT_TRUE(std::isnan(decode_tagged(encode_tagged(rt::Value(std::nan("")))).as_double()));

  const std::string good = encode_tagged(rt::Value::list({1, "two"}));
  // Bodies containing zero bytes are built with an explicit length, since a std::string made from
  // a bare literal would stop at the first zero.
  const std::string bodies[] = {
      "",
      "PICK\x01",
      std::string("ORNT\x02\x00", 6),                                   // another version
      good + "x",                                                       // trailing bytes
      good.substr(0, good.size() - 1),                                  // cut short
      std::string("ORNT\x01\x0f", 6),                                   // an unknown tag
      std::string("ORNT\x01\x07\xff\xff\xff\xff\xff\xff\xff\x7f", 14),  // a count past the end
      std::string("ORNT\x01\x09", 6) +
          std::string("\x04\0\0\0\0\0\0\0Nope\x01\0\0\0\0\0\0\0A\x01\0\0\0\0\0\0\0a", 30),
  };
  for (const std::string& body : bodies)
    EXPECT_THROW(decode_tagged(body), rt::ValueError) << rt::Value(body).repr();
  std::string deep(std::string("ORNT\x01", 5));
  // Nests the same nine-byte header 300 times, giving 5 + 300 * 9 + 1 = 2706 bytes with the final
  // one. Input this deep has to end in a ValueError like other malformed bodies.
  for (int i = 0; i < 300; ++i) deep += std::string("\x07\x01\0\0\0\0\0\0\0", 9);
  // Added as a char, because appending the literal "\0" would add nothing.
  deep += '\0';
  EXPECT_THROW(decode_tagged(deep), rt::ValueError);
}

TEST_F(ToolOutputProvidersObjectStorage, ValuesNeitherFormCanWriteFailBeforeReachingTheClient) {
  ObjectStorageProvider as_json(store, "", true);
  // The text is built in layers: the failed operation, then the serialising step, then the cause.
  // NaN is refused because JSON has no way to write it.
  EXPECT_EQ(
      failure([&] { as_json.store("k", rt::Value::list({std::nan("")})); }),
      "Failed to store data in object storage: Failed to serialize data: Out of range float values are not "
      "JSON compliant");
  ObjectStorageProvider native(store);
  // Its type_name differs from the C++ name, so the expected message shows that the text comes
  // from type_name().
  struct Handle : rt::Object {
    std::string type_name() const override { return "Lock"; }
  };
  EXPECT_EQ(
      failure([&] {
        native.store("k", rt::Value::map({{"lock", rt::Value(std::make_shared<Handle>())}}));
      }),
      "Failed to store data in object storage: Failed to serialize data: an object of type Lock cannot be "
      "stored as data");
  // Serialising comes before the upload, so a value that cannot be written leaves no partial
  // object and no client call.
  EXPECT_TRUE(store->calls.empty());
  // An object handle has a text form, which JSON writes in its place.
  EXPECT_NO_THROW(as_json.store("k", rt::Value::list({rt::Value(std::make_shared<Handle>())})));
}

TEST_F(ToolOutputProvidersObjectStorage, ABodyInTheOtherFormOrGarbageIsAStorageError) {
  ObjectStorageProvider as_json(store, "", true);
  ObjectStorageProvider native(store);
  as_json.store("json", rt::Value::map({{"a", 1}}));
  native.store("tagged", rt::Value::map({{"a", 1}}));
  // Put straight into the map, past the provider, because no store call would write these bytes.
  // They are not valid UTF-8.
  store->objects["garbage"] = {rt::Bytes("\xff\xfe"), std::nullopt, std::nullopt};
  // Each provider reads a body that it did not write. Only the first entry spells out std::pair,
  // which fixes the type for the other two.
  for (const auto& entry : {std::pair{&native, "json"}, {&as_json, "tagged"}, {&as_json, "garbage"}}) {
    ObjectStorageProvider* provider = entry.first;  // named, not bound: Clang 14 lambdas take no bindings
    const char* key = entry.second;
    const std::string text = failure([&] { provider->retrieve(key); });
    // rfind with position 0 matches only at the start. The rest of the text depends on the decoder
    // and is left open.
    EXPECT_EQ(text.rfind("Failed to retrieve data from object storage: Failed to deserialize data: ", 0), 0u)
        << text;
  }
}

TEST_F(ToolOutputProvidersObjectStorage, ClientFailuresAreMappedPerOperation) {
  ObjectStorageProvider provider(store, "p");
  // Caught by hand instead of through failure(), because the cause is checked along with the
  // message.
  try {
    provider.retrieve("never");
    ADD_FAILURE() << "retrieved a missing object";
  } catch (const rt::KeyError& error) {
    // The outer text names the caller's key and the quoted inner one the prefixed key. A missing
    // object stays a KeyError, so callers can tell it from a StorageError.
    EXPECT_EQ(error.message(),
              "Key 'never' not found in object storage: \"Object with key 'p/never' not found\"");
    EXPECT_TRUE(error.cause());
  }
  // From here on each client call throws, so the results below depend on the provider's mapping
  // and not on what is stored.
  store->fail = [] { throw rt::ConnectionError("unreachable"); };
  EXPECT_EQ(failure([&] { provider.store("k", rt::Value(1)); }),
            "Failed to store data in object storage: unreachable");
  EXPECT_EQ(failure([&] { provider.retrieve("k"); }),
            "Failed to retrieve data from object storage: unreachable");
  EXPECT_EQ(failure([&] { provider.get_presigned_url("k"); }),
            "Failed to generate presigned URL: unreachable");
  // Drops earlier records so that only the two warnings from the next calls are compared.
  capture.handler().clear();
  // exists and delete_ swallow the failure and log a warning. A false from exists can therefore
  // mean that the store was unreachable, not that the object is absent.
  EXPECT_FALSE(provider.exists("k"));
  EXPECT_NO_THROW(provider.delete_("k"));
  EXPECT_EQ(capture.messages(rt::logging::WARNING),
            (std::vector<std::string>{"Failed to check object existence: unreachable",
                                      "Failed to delete object p/k: unreachable"}));
}

TEST_F(ToolOutputProvidersObjectStorage, ListingAndClearingAreRefusedWithoutTouchingTheStore) {
  ObjectStorageProvider provider(store);
  provider.store("k", rt::Value(1));
  // Forgets the upload just made, so the empty log at the end speaks only for listing and
  // clearing.
  store->calls.clear();
  EXPECT_EQ(failure<rt::NotImplementedError>([&] { provider.list_keys("abc"); }),
            "list_keys not yet implemented for object storage");
  EXPECT_EQ(failure<rt::NotImplementedError>([&] { provider.list_keys(); }),
            "list_keys not yet implemented for object storage");
  // Listing raises without a warning, while clear() below logs one before it raises.
  EXPECT_TRUE(capture.messages(rt::logging::WARNING).empty());
  EXPECT_EQ(failure<rt::NotImplementedError>([&] { provider.clear(); }),
            "Batch clear not implemented for safety reasons");
  EXPECT_EQ(capture.messages(rt::logging::WARNING),
            std::vector<std::string>{"clear() not implemented for object storage - too dangerous"});
  EXPECT_TRUE(store->calls.empty());
  // The stored object survives the refused clear().
  EXPECT_TRUE(store->objects.contains("k"));
}

TEST_F(ToolOutputProvidersObjectStorage, PresignedUrlsAndTheOtherCallsPassTheObjectKey) {
  ObjectStorageProvider provider(store, "tool_outputs/");
  // Nothing is stored yet, so signing does not check that the object exists. With no expiry given,
  // the client receives 24, as the log below shows.
  EXPECT_EQ(provider.get_presigned_url("t1:c"), "http://store/tool_outputs/t1:c");
  EXPECT_EQ(provider.get_presigned_url("t1:c", 1), "http://store/tool_outputs/t1:c");
  provider.store("t1:c", rt::Value(1));
  EXPECT_TRUE(provider.exists("t1:c"));
  provider.delete_("t1:c");
  EXPECT_FALSE(provider.exists("t1:c"));
  // The exact log also rules out extra traffic, such as an existence check before a delete or an
  // upload.
  EXPECT_EQ(store->calls,
            (std::vector<std::string>{"presign tool_outputs/t1:c 24", "presign tool_outputs/t1:c 1",
                                      "upload tool_outputs/t1:c", "exists tool_outputs/t1:c",
                                      "delete tool_outputs/t1:c", "exists tool_outputs/t1:c"}));
}

}  // namespace
