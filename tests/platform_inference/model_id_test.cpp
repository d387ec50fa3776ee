#include <gtest/gtest.h>

#include "platform/inference/schema.hpp"
#include "runtime/value/errors.hpp"

namespace {

namespace rt = ornil::rt;
using ornil_inference::ModelId;
using ornil_inference::ModelProvider;

TEST(ModelId, ParsesTheTextForm) {
  struct Case {
    const char* text;
    ModelProvider provider;
    const char* name;
    const char* path;
  };
  const Case cases[] = {
      {"openai/gpt-4o-mini", ModelProvider::OPENAI, "gpt-4o-mini", "https://api.openai.com/v1"},
      {"anthropic/claude-3-5-sonnet-latest", ModelProvider::ANTHROPIC, "claude-3-5-sonnet-latest",
       "https://api.anthropic.com"},
      {"google/gemini-2.0-flash", ModelProvider::GOOGLE, "gemini-2.0-flash",
       "https://generativelanguage.googleapis.com"},
      {"groq/llama-3.3-70b", ModelProvider::GROQ, "llama-3.3-70b", "https://api.groq.com/openai/v1"},
      {"openai-compatible/llama3.1:8b@http://127.0.0.1:11434/v1", ModelProvider::OPENAI_COMPATIBLE,
       "llama3.1:8b", "http://127.0.0.1:11434/v1"},
      {"openai-compatible/meta-llama/Llama-3-8B@https://api.deepinfra.com/v1/openai",
       ModelProvider::OPENAI_COMPATIBLE, "meta-llama/Llama-3-8B", "https://api.deepinfra.com/v1/openai"},
      {"azure-openai/my-deployment@https://example.openai.azure.com", ModelProvider::AZURE_OPENAI,
       "my-deployment", "https://example.openai.azure.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ModelId id = ModelId::from_string(c.text);
    EXPECT_EQ(id.provider(), c.provider);
    EXPECT_EQ(id.name(), c.name);
    EXPECT_EQ(id.path(), c.path);
    EXPECT_EQ(id.to_string(), c.text);
    EXPECT_EQ(ModelId::from_string(id.to_string()), id);
  }
}

TEST(ModelId, RefusesWhatItCannotParse) {
  const char* texts[] = {
      "gpt-4o",                           // no provider
      "OpenAI/gpt-4o",                    // providers are lower case
      "mistral/large",                    // unknown provider
      "openai/",                          // empty name
      "openai-compatible/llama3",         // needs a base URL
      "openai-compatible/@http://h/v1",   // empty name
      "openai-compatible/x@ftp://host/",  // not http(s)
      "openai-compatible/x@not a url",
      "openai/gpt-4o@https://elsewhere.example/v1",  // a hosted provider keeps its own host
      "",
  };
  for (const char* text : texts) EXPECT_THROW(ModelId::from_string(text), rt::ValueError) << text;
  try {
    ModelId::from_string("mistral/large");
  } catch (const rt::ValueError& e) {
    EXPECT_STREQ(e.what(), "Invalid model id 'mistral/large': unknown provider 'mistral'");
  }
  // A refused base URL is named without the user info it carries.
  auto refusal = [](auto make) -> std::string {
    try {
      (void)make();
    } catch (const rt::ValueError& e) {
      return e.what();
    }
    return "taken";
  };
  EXPECT_EQ(
      refusal([] { return ModelId::from_string("openai-compatible/x@ftp://someone:hunter2@host/"); }),
      "Invalid model id 'openai-compatible/x@ftp://host/': the base URL 'ftp://host/' is not http or https");
  EXPECT_EQ(refusal([] { return ModelId(ModelProvider::AZURE_OPENAI, "d", "ftp://someone:hunter2@host/"); }),
            "the base URL 'ftp://host/' is not http or https");
}

TEST(ModelId, ConstructorTakesProviderNameAndBaseUrl) {
  ModelId custom(ModelProvider::AZURE_OPENAI, "gpt-4o", "https://res.openai.azure.com");
  EXPECT_EQ(custom.to_string(), "azure-openai/gpt-4o@https://res.openai.azure.com");
  EXPECT_EQ(ModelId(ModelProvider::DEEPSEEK, "deepseek-chat").path(), "https://api.deepseek.com");
  EXPECT_THROW(ModelId(ModelProvider::OPENAI_COMPATIBLE, "x"), rt::ValueError);
  EXPECT_THROW(ModelId(ModelProvider::OPENAI, ""), rt::ValueError);
}

TEST(ModelId, TravelsInAValue) {
  rt::Value v(std::make_shared<ModelId>(ModelId::from_string("openai/gpt-4o")));
  EXPECT_EQ(v.str(), "openai/gpt-4o");
  EXPECT_EQ(v.repr(), "ModelId('openai/gpt-4o')");
  EXPECT_EQ(v, rt::Value(std::make_shared<ModelId>(ModelProvider::OPENAI, "gpt-4o")));
  ASSERT_TRUE(v.object_as<ModelId>());
}

TEST(ModelProvider, MembersAreTheirText) {
  EXPECT_TRUE(ModelProvider::OPENAI_COMPATIBLE == "openai-compatible");
  EXPECT_TRUE(ModelProvider::AZURE_OPENAI == "azure-openai");
  EXPECT_EQ(rt::to_string(ModelProvider::GOOGLE), "google");
  EXPECT_THROW(rt::enum_from_value<ModelProvider>("nope"), rt::ValueError);
}

}  // namespace
