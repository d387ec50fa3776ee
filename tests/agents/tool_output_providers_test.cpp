// The storage interfaces and the in-memory provider that keeps tool outputs by default.
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/storage/base.hpp"
#include "ornil_agents/storage/providers/memory.hpp"
#include "ornil_agents/storage/value_size.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
using namespace ornil_agents::storage;
using namespace ornil_agents::storage::providers;

// Clients and providers that leave one operation out cannot be made.
struct FourOfFiveOperations : BaseObjectStorageClient {
  bool object_exists(const std::string&) override { return false; }
  std::string upload(const std::string& key, FileStream, std::optional<std::string>,
                     std::optional<std::string>, std::optional<ObjectMetadata>) override {
    return key;
  }
  rt::Bytes get(const std::string&) override { return {}; }
  void delete_(const std::string&) override {}
};
// generate_presigned_url is the operation left out. Were it to stop being pure virtual, the build
// would fail here rather than a half-finished client failing at run time.
static_assert(std::is_abstract_v<FourOfFiveOperations>);

struct FiveOfSixOperations : BaseStorageProvider {
  void store(const std::string&, const rt::Value&) override {}
  rt::Value retrieve(const std::string&) override { return {}; }
  bool exists(const std::string&) override { return false; }
  void delete_(const std::string&) override {}
  std::vector<std::string> list_keys(const std::string&) override { return {}; }
};
// Here clear is left out. get_presigned_url is not among the required six, because the base
// provides a working body for it.
static_assert(std::is_abstract_v<FiveOfSixOperations>);

// Implementations that hand every operation to the base body.
struct BaseBodiesClient : BaseObjectStorageClient {
  // A pure virtual function may still have a body, reachable only by a qualified call. Without the
  // class name in front, this override would call itself without end.
  bool object_exists(const std::string& k) override { return BaseObjectStorageClient::object_exists(k); }
  std::string upload(const std::string& k, FileStream s, std::optional<std::string> f,
                     std::optional<std::string> c, std::optional<ObjectMetadata> m) override {
    return BaseObjectStorageClient::upload(k, std::move(s), f, c, m);
  }
  rt::Bytes get(const std::string& k) override { return BaseObjectStorageClient::get(k); }
  void delete_(const std::string& k) override { BaseObjectStorageClient::delete_(k); }
  std::string generate_presigned_url(const std::string& k, std::int64_t e,
                                     std::optional<ObjectMetadata> h) override {
    return BaseObjectStorageClient::generate_presigned_url(k, e, h);
  }
};

// Overrides exactly the six required operations, which is enough to create an object.
struct BaseBodiesProvider : BaseStorageProvider {
  void store(const std::string& k, const rt::Value& d) override { BaseStorageProvider::store(k, d); }
  rt::Value retrieve(const std::string& k) override { return BaseStorageProvider::retrieve(k); }
  bool exists(const std::string& k) override { return BaseStorageProvider::exists(k); }
  void delete_(const std::string& k) override { BaseStorageProvider::delete_(k); }
  std::vector<std::string> list_keys(const std::string& p) override {
    return BaseStorageProvider::list_keys(p);
  }
  void clear() override { BaseStorageProvider::clear(); }
};

class ToolOutputProviders : public ::testing::Test {
 protected:
  // Declared ahead of the capture, so it is built first and destroyed last.
  ornil_agents::utils::LoggerManager logging;
  ornil::testing::LogCapture capture;
  // GoogleTest builds a new fixture for each test, so each one starts with an empty provider.
  InMemoryStorageProvider memory;
};

TEST_F(ToolOutputProviders, BaseBodiesOfTheClientRaiseWithoutMessageAndThoseOfTheProviderDoNothing) {
  BaseBodiesClient bodies;
  // Default arguments come from the static type of the expression. The overrides declare none, so
  // the short calls to upload and generate_presigned_url compile only through this reference.
  BaseObjectStorageClient& client = bodies;  // the interface's defaults
  const std::vector<std::function<void()>> calls = {
      [&] { client.object_exists("k"); },
      [&] { client.upload("k", rt::Bytes("x")); },
      [&] { client.get("k"); },
      [&] { client.delete_("k"); },
      [&] { client.generate_presigned_url("k"); },
  };
  for (const auto& call : calls) {
    try {
      call();
      // Reached only if the call did not throw. It records a failure and lets the loop go on to
      // the remaining operations.
      ADD_FAILURE() << "a base body returned";
    } catch (const rt::NotImplementedError& error) {
      EXPECT_STREQ(error.what(), "");
    }
  }
  // Unlike the client's, these base bodies return quietly with null, false or an empty list. An
  // override that forwards to them hides that nothing was stored.
  BaseBodiesProvider provider;
  EXPECT_NO_THROW(provider.store("k", rt::Value(1)));
  EXPECT_TRUE(provider.retrieve("k").is_null());
  EXPECT_FALSE(provider.exists("k"));
  EXPECT_NO_THROW(provider.delete_("k"));
  EXPECT_TRUE(provider.list_keys("").empty());
  EXPECT_NO_THROW(provider.clear());
}

TEST_F(ToolOutputProviders, MemoryKeepsTheVeryValueUnderItsKeyInFirstStoreOrder) {
  EXPECT_EQ(memory.count(), 0);
  EXPECT_EQ(memory.size_bytes(), 0);
  EXPECT_TRUE(memory.list_keys().empty());

  const rt::Value rows = rt::Value::list({1, 2});
  memory.store("t:a", rows);
  memory.store("b", rt::Value());
  memory.store("t:c", rt::Value("c"));
  // is() tests identity rather than equality, so a provider that stored a copy would fail here.
  EXPECT_TRUE(memory.retrieve("t:a").is(rows));
  // The const on rows covers the handle, not the list behind it. The provider holds the same list,
  // so callers who change a value after storing it also change what is stored.
  rows.as_list().push_back(3);  // a change after storing shows in later reads
  EXPECT_EQ(memory.retrieve("t:a").as_list().size(), 3u);
  // exists() is what tells a stored null from a missing key, for which retrieve() throws.
  EXPECT_TRUE(memory.exists("b"));
  EXPECT_TRUE(memory.retrieve("b").is_null());  // a stored none is a value like any other

  // Replacing a value keeps the key's first position, so "t:a" still leads the list.
  memory.store("t:a", rt::Value("again"));  // replaced in place
  EXPECT_EQ(memory.list_keys(), (std::vector<std::string>{"t:a", "b", "t:c"}));
  EXPECT_EQ(memory.list_keys("t:"), (std::vector<std::string>{"t:a", "t:c"}));
  // Prefix matching is case-sensitive, and no match gives an empty list rather than an error.
  EXPECT_EQ(memory.list_keys("T:"), std::vector<std::string>{});
  EXPECT_EQ(memory.list_keys("b"), std::vector<std::string>{"b"});  // a key equal to the prefix
  memory.delete_("t:a");
  // Deleting an unknown key is silently accepted.
  memory.delete_("never stored");
  memory.store("t:a", rt::Value(1));  // deleted and stored again: last
  EXPECT_EQ(memory.list_keys(), (std::vector<std::string>{"b", "t:c", "t:a"}));
  // Three keys remain: "t:a" was stored three times but counts once.
  EXPECT_EQ(memory.count(), 3);

  memory.clear();
  EXPECT_EQ(memory.count(), 0);
  EXPECT_FALSE(memory.exists("b"));
}

TEST_F(ToolOutputProviders, AMissingKeyIsAKeyErrorNamingIt) {
  try {
    // A missing key must throw and not return null, since null is a legal stored value.
    memory.retrieve("t1:call_1");
    FAIL() << "retrieved a key never stored";
  } catch (const rt::KeyError& error) {
    EXPECT_EQ(error.message(), "Key 't1:call_1' not found in memory storage");
  }
}

TEST_F(ToolOutputProviders, SizeCountsEachStoredValuesTextFormOnly) {
  // Long enough that counting the shared list only once would clearly change the total.
  const rt::Value shared = rt::Value::list({std::string(500, 'x')});
  memory.store("a_long_key_that_never_counts", shared);
  memory.store("b", shared);  // one value under two keys counts twice
  memory.store("c", rt::Value("abc"));
  // The expected size is worked out from the value's own text form plus a fixed overhead, so the
  // test holds if that constant changes.
  const std::int64_t list_size = static_cast<std::int64_t>(shared.str().size()) + TEXT_FORM_OVERHEAD_BYTES;
  // Three entries give three overheads: twice the list's size, then 3 for "abc" plus its own. The
  // 28 characters of the long key add nothing.
  EXPECT_EQ(memory.size_bytes(), 2 * list_size + 3 + TEXT_FORM_OVERHEAD_BYTES);
}

TEST_F(ToolOutputProviders, PresignedUrlsAreNotOfferedInMemory) {
  // Returns nullopt instead of throwing, whether or not the key is stored, so callers have to
  // handle a missing URL.
  EXPECT_EQ(memory.get_presigned_url("never stored"), std::nullopt);
  EXPECT_EQ(memory.get_presigned_url("k", 3), std::nullopt);
  // One warning per call, with no suppression of repeats.
  EXPECT_EQ(
      capture.messages(rt::logging::WARNING),
      (std::vector<std::string>{"This class get_presigned_url not implemented for this storage provider",
                                "This class get_presigned_url not implemented for this storage provider"}));
  // The logger name is that of the base module, which shows that the in-memory provider inherits
  // this method instead of overriding it.
  EXPECT_EQ(capture.handler().records().at(0).name, "ornil_agents.storage.providers.base");
}

}  // namespace
