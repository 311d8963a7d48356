// The secured session's endpoint: Basic256Sha256 with SignAndEncrypt when
// offered, else Aes256_Sha256_RsaPss, else Aes128_Sha256_RsaOaep.
#include "data/crypto/endpoint_selection.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using M = opcua::MessageSecurityMode;

opcua::EndpointDescription endpoint(const std::string& policy, M mode, uint8_t level, const std::string& url) {
  opcua::EndpointDescription e;
  e.securityPolicyUri = "http://opcfoundation.org/UA/SecurityPolicy#" + policy;
  e.securityMode = mode;
  e.securityLevel = level;
  e.endpointUrl = url;
  return e;
}

TEST(SelectSecuredEndpoint, PrefersBasic256Sha256ThenTheStrongerNewerPolicy) {
  struct Case {
    const char* name;
    std::vector<opcua::EndpointDescription> offered;
    std::string chosen;  // endpointUrl of the expected one; empty: none fits
  } cases[] = {
      {"Basic256Sha256 even at a lower level than the others",
       {endpoint("Aes256_Sha256_RsaPss", M::SignAndEncrypt, 20, "pss"),
        endpoint("Aes128_Sha256_RsaOaep", M::SignAndEncrypt, 15, "aes128"),
        endpoint("Basic256Sha256", M::SignAndEncrypt, 1, "basic")},
       "basic"},
      {"without Basic256Sha256, Aes256_Sha256_RsaPss before Aes128_Sha256_RsaOaep",
       {endpoint("Aes128_Sha256_RsaOaep", M::SignAndEncrypt, 30, "aes128"),
        endpoint("Aes256_Sha256_RsaPss", M::SignAndEncrypt, 2, "pss")},
       "pss"},
      {"Basic256Sha256 only with Sign does not count",
       {endpoint("Basic256Sha256", M::Sign, 9, "basic-sign"),
        endpoint("Aes256_Sha256_RsaPss", M::SignAndEncrypt, 3, "pss")},
       "pss"},
      {"Aes128_Sha256_RsaOaep as the last choice",
       {endpoint("None", M::None, 0, "none"), endpoint("Aes256_Sha256_RsaPss", M::Sign, 9, "pss-sign"),
        endpoint("Aes128_Sha256_RsaOaep", M::SignAndEncrypt, 4, "aes128")},
       "aes128"},
      {"the highest level within the chosen policy",
       {endpoint("Aes256_Sha256_RsaPss", M::SignAndEncrypt, 3, "pss-low"),
        endpoint("Aes256_Sha256_RsaPss", M::SignAndEncrypt, 8, "pss-high")},
       "pss-high"},
      {"only None", {endpoint("None", M::None, 0, "none")}, ""},
      {"only Sign",
       {endpoint("Basic256Sha256", M::Sign, 5, "a"), endpoint("Aes256_Sha256_RsaPss", M::Sign, 6, "b"),
        endpoint("Aes128_Sha256_RsaOaep", M::Sign, 4, "c")},
       ""},
      {"other policies only",
       {endpoint("Basic256", M::SignAndEncrypt, 5, "old"), endpoint("Basic128Rsa15", M::SignAndEncrypt, 4, "older"),
        endpoint("Aes256_Sha256_RsaPSS", M::SignAndEncrypt, 7, "misspelt")},
       ""},
      {"nothing offered", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto chosen = selectSecuredEndpoint(c.offered);
    if (c.chosen.empty()) {
      ASSERT_FALSE(chosen.ok()) << chosen->endpointUrl;
      EXPECT_NE(chosen.error().message().find("Aes256_Sha256_RsaPss"), std::string::npos) << chosen.error().message();
    } else {
      ASSERT_TRUE(chosen.ok()) << chosen.error().message();
      EXPECT_EQ(chosen->endpointUrl, c.chosen);
      EXPECT_EQ(chosen->securityMode, M::SignAndEncrypt);
    }
  }
}

}  // namespace
}  // namespace velmora
