// The security policies built from RSA for the asymmetric part and P_SHA256,
// HMAC-SHA256 and AES-CBC for the symmetric part (Basic256Sha256,
// Aes128_Sha256_RsaOaep, Aes256_Sha256_RsaPss). They differ only in the
// values of RsaAesAlgorithms; each policy's file holds its table.
#pragma once

#include <memory>
#include <string_view>

#include "crypto/rsa.h"
#include "secure_channel/security_policy.h"

namespace opcua::crypto {

enum class RsaSignatureScheme { Pkcs1v15Sha256, PssSha256 };

struct RsaAesAlgorithms {
  std::string_view name;  // "Basic256Sha256", at the start of every error text
  std::string_view uri;
  // Written into SignatureData and the encrypted user-name token.
  std::string_view signatureAlgorithmUri;
  std::string_view encryptionAlgorithmUri;
  // Another name some servers give the signature algorithm in SignatureData;
  // accepted beside signatureAlgorithmUri. Empty: none.
  std::string_view signatureAlgorithmAlias;
  RsaSignatureScheme signature;
  OaepHash oaepHash;
  // Lengths in bytes of the keys cut from P_SHA256, in this order.
  size_t signingKeyLength;
  size_t encryptingKeyLength;  // 16: AES-128-CBC, 32: AES-256-CBC
  size_t ivLength;
  size_t nonceLength;
  // Accepted RSA key sizes in bits, for both sides.
  size_t minKeyBits;
  size_t maxKeyBits;
};

// The policy of `algorithms` (which must outlive it) over the client's
// certificate and key and the server's certificate. An error when a
// certificate does not parse, the key does not load or does not belong to
// the client certificate, or a key size is outside the policy's range.
Result<std::unique_ptr<SecurityPolicy>> makeRsaAesPolicy(const RsaAesAlgorithms& algorithms,
                                                         const PolicyCredentials& credentials);

}  // namespace opcua::crypto
