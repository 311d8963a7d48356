// RSA keys and the asymmetric algorithms of the security policies: RSA-OAEP
// with SHA-1 or SHA-256 for encryption, RSA PKCS#1 v1.5 or RSA-PSS with
// SHA-256 for signatures.
#pragma once

#include <memory>
#include <string_view>

#include "crypto/bytes.h"
#include "opcua/error.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace opcua::crypto {

// An RSA public key (of a certificate) or private key. Shares the OpenSSL key.
class RsaKey {
 public:
  RsaKey() = default;
  // Loads a PEM private key ("RSA PRIVATE KEY" or PKCS #8 "PRIVATE KEY").
  static Result<RsaKey> fromPrivateKeyPem(std::string_view pem);
  // Takes a reference to `pkey` (which must be an RSA key).
  static Result<RsaKey> fromEvp(EVP_PKEY* pkey);

  explicit operator bool() const { return key_ != nullptr; }
  // Modulus length in bytes (256 for RSA-2048).
  size_t sizeBytes() const;
  EVP_PKEY* evp() const { return key_.get(); }
  // Whether both keys have the same public part.
  bool samePublicKey(const RsaKey& other) const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
};

// The hash of RSA-OAEP (used for the label hash and for MGF1 alike).
enum class OaepHash { Sha1, Sha256 };

// OAEP takes 2 * hash length + 2 bytes of every block: 42 with SHA-1, 66
// with SHA-256.
inline constexpr size_t kRsaOaepSha1Overhead = 42;
inline constexpr size_t kRsaOaepSha256Overhead = 66;
size_t rsaOaepOverhead(OaepHash hash);

// Plain text bytes per block and cipher text bytes per block for `key`.
size_t rsaOaepPlainBlockSize(const RsaKey& key, OaepHash hash = OaepHash::Sha1);
size_t rsaOaepCipherBlockSize(const RsaKey& key);

// Encrypts `data` block by block (each block of at most
// rsaOaepPlainBlockSize bytes gives one block of the key's size).
Result<Bytes> rsaOaepEncrypt(const RsaKey& publicKey, ByteView data, OaepHash hash = OaepHash::Sha1);
// Decrypts whole blocks of the key's size. Fails on a length that is not a
// whole number of blocks and on any block that does not decrypt.
Result<Bytes> rsaOaepDecrypt(const RsaKey& privateKey, ByteView data, OaepHash hash = OaepHash::Sha1);

// RSA PKCS#1 v1.5 signature over SHA-256(data).
Result<Bytes> rsaSha256Sign(const RsaKey& privateKey, ByteView data);
// Error when the signature does not verify.
Error rsaSha256Verify(const RsaKey& publicKey, ByteView data, ByteView signature);

// RSA-PSS signature over SHA-256(data), MGF1 with SHA-256 and a salt of 32
// bytes (the hash length). Randomized: two signatures of the same data differ.
Result<Bytes> rsaPssSha256Sign(const RsaKey& privateKey, ByteView data);
// Error when the signature does not verify, also when its salt is not 32 bytes.
Error rsaPssSha256Verify(const RsaKey& publicKey, ByteView data, ByteView signature);

}  // namespace opcua::crypto
