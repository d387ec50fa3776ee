// Choosing a tool output provider from a storage configuration or the environment.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ornil_agents/storage/config.hpp"
#include "ornil_agents/storage/providers/memory.hpp"
#include "ornil_agents/storage/providers/object_storage.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace rt = ornil::rt;
using namespace ornil_agents::storage;
using namespace ornil_agents::storage::providers;
using ornil::testing::ScopedEnv;

// A client that must never be called.
struct UntouchedClient : BaseObjectStorageClient {
  // Each operation throws, so a factory that contacted the store while merely choosing a provider
  // would fail the test instead of passing unnoticed.
  bool object_exists(const std::string&) override { throw rt::RuntimeError("touched"); }
  std::string upload(const std::string&, FileStream, std::optional<std::string>, std::optional<std::string>,
                     std::optional<ObjectMetadata>) override {
    throw rt::RuntimeError("touched");
  }
  rt::Bytes get(const std::string&) override { throw rt::RuntimeError("touched"); }
  void delete_(const std::string&) override { throw rt::RuntimeError("touched"); }
  std::string generate_presigned_url(const std::string&, std::int64_t,
                                     std::optional<ObjectMetadata>) override {
    throw rt::RuntimeError("touched");
  }
};

class ToolOutputFactory : public ::testing::Test {
 protected:
  // The fixture clears all seven variables for the length of each test, so settings on the machine
  // running the tests cannot change the result. Tests then set what they need with inner ScopedEnv
  // objects, whose effect ends with their scope.
  ScopedEnv type{"TOOL_OUTPUT_STORAGE_TYPE", std::nullopt};
  ScopedEnv prefix{"TOOL_OUTPUT_OBJECT_PREFIX", std::nullopt};
  ScopedEnv json{"TOOL_OUTPUT_USE_JSON", std::nullopt};
  ScopedEnv url{"OBJECT_STORAGE_URL", std::nullopt};
  ScopedEnv user{"OBJECT_STORAGE_USER", std::nullopt};
  ScopedEnv password{"OBJECT_STORAGE_PASSWORD", std::nullopt};
  ScopedEnv bucket{"OBJECT_STORAGE_BUCKET", std::nullopt};
  std::shared_ptr<UntouchedClient> client = std::make_shared<UntouchedClient>();
};

TEST_F(ToolOutputFactory, TheConfigurationPicksTheProvider) {
  // An empty configuration means the in-memory provider, even though a client is offered.
  EXPECT_TRUE(std::dynamic_pointer_cast<InMemoryStorageProvider>(StorageProviderFactory::create({}, client)));
  auto objects = std::dynamic_pointer_cast<ObjectStorageProvider>(StorageProviderFactory::create(
      {.storage_type = StorageType::OBJECT_STORAGE, .object_prefix = "team", .object_use_json = true},
      client));
  ASSERT_TRUE(objects);
  EXPECT_EQ(objects->client, client);
  // The configured "team" gains a trailing slash, so that object names can be appended to the
  // prefix directly.
  EXPECT_EQ(objects->prefix, "team/");
  EXPECT_TRUE(objects->use_json);
  // Both temporaries live until the comparison is over, so the second provider cannot simply reuse
  // the address of a freed first one.
  EXPECT_NE(StorageProviderFactory::create({}), StorageProviderFactory::create({}));  // a new one each time
}

TEST_F(ToolOutputFactory, AnObjectStoreThatCannotBeConfiguredIsAValueErrorWithItsCause) {
  try {
    // With no client passed, the factory tries to build one from the environment. The fixture has
    // unset all four connection variables, so the message names all four.
    StorageProviderFactory::create({.storage_type = StorageType::OBJECT_STORAGE});
    FAIL() << "built a client without configuration";
  } catch (const rt::ValueError& error) {
    EXPECT_STREQ(
        error.what(),
        "Object storage client required but not provided and cannot create from env: MinIO configuration "
        "incomplete. Required environment variables: OBJECT_STORAGE_URL, OBJECT_STORAGE_USER, "
        "OBJECT_STORAGE_PASSWORD, OBJECT_STORAGE_BUCKET");
    // The outer error wraps the inner message in its own text and also carries the original
    // exception, which must still be a ValueError when rethrown.
    EXPECT_THROW(std::rethrow_exception(error.cause()), rt::ValueError);
  }
  // From here to the end of the test the four variables are complete, so the failure moves on from
  // missing settings to the form of the endpoint.
  ScopedEnv u("OBJECT_STORAGE_URL", "http://store:9000"), us("OBJECT_STORAGE_USER", "ak"),
      p("OBJECT_STORAGE_PASSWORD", "pw"), b("OBJECT_STORAGE_BUCKET", "b");
  try {
    StorageProviderFactory::create({.storage_type = StorageType::OBJECT_STORAGE});
    FAIL() << "took an endpoint with a scheme";
  } catch (const rt::ValueError& error) {
    // Finding the text at position 0 makes this a prefix check; the rest of the message is left
    // open.
    EXPECT_EQ(std::string(error.what())
                  .rfind("Object storage client required but not provided and cannot create "
                         "from env: Object storage endpoint must be",
                         0),
              0u)
        << error.what();
  }
  // Replaces the endpoint with one that has no scheme and so passes the form check, while the
  // other three settings stay in place. Creation then fails on connecting, and that error comes
  // out as a ConnectionError instead of being wrapped in a ValueError.
  ScopedEnv reachable_nowhere("OBJECT_STORAGE_URL", "127.0.0.1:1");
  EXPECT_THROW(StorageProviderFactory::create({.storage_type = StorageType::OBJECT_STORAGE}),
               rt::ConnectionError);
}

TEST_F(ToolOutputFactory, TheEnvironmentNamesTheStorageType) {
  EXPECT_TRUE(
      std::dynamic_pointer_cast<InMemoryStorageProvider>(StorageProviderFactory::create_from_env(client)));
  {
    // The type name is matched without regard to case.
    ScopedEnv set("TOOL_OUTPUT_STORAGE_TYPE", "MEMORY");
    EXPECT_TRUE(
        std::dynamic_pointer_cast<InMemoryStorageProvider>(StorageProviderFactory::create_from_env()));
  }
  {
    ScopedEnv set("TOOL_OUTPUT_STORAGE_TYPE", "object_storage");
    ScopedEnv json_set("TOOL_OUTPUT_USE_JSON", "yes");
    auto objects =
        std::dynamic_pointer_cast<ObjectStorageProvider>(StorageProviderFactory::create_from_env(client));
    ASSERT_TRUE(objects);  // the given client, whatever the object store's variables say
    // The default prefix, since TOOL_OUTPUT_OBJECT_PREFIX is still unset.
    EXPECT_EQ(objects->prefix, "tool_outputs/");
    EXPECT_TRUE(objects->use_json);
    // The same storage type without a client falls back to the connection variables, which the
    // fixture has unset.
    EXPECT_THROW(StorageProviderFactory::create_from_env(), rt::ValueError);
  }
  // The name is not trimmed: the leading space makes it an unknown type, which is an error and not
  // a silent fall back to memory.
  ScopedEnv unknown("TOOL_OUTPUT_STORAGE_TYPE", " memory");
  EXPECT_THROW(StorageProviderFactory::create_from_env(client), rt::ValueError);
}

}  // namespace
