/*
 * Encrypts, decrypts, signs and verifies with RSA keys through OpenSSL's EVP interface. A key is
 * loaded from PEM or from an existing EVP_PKEY, and copies of it share one reference-counted
 * OpenSSL object. OAEP data is cut into blocks whose sizes follow from the modulus length and the
 * hash, so the size functions and the two OAEP loops have to agree. The PKCS#1 v1.5 and PSS
 * functions share one signing and one verifying routine and differ in a padding argument.
 */
#include "crypto/rsa.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <string>

#include "crypto/openssl_util.h"

namespace opcua::crypto {
namespace {

std::shared_ptr<EVP_PKEY> share(EVP_PKEY* pkey) { return {pkey, EVP_PKEY_free}; }

const EVP_MD* oaepDigest(OaepHash hash) { return hash == OaepHash::Sha256 ? EVP_sha256() : EVP_sha1(); }

// Returns a context ready for encrypting or decrypting, or null when a step fails, with OpenSSL's
// reason left in the queue for the caller. One context serves all blocks of a message.
detail::PkeyCtxPtr oaepContext(const RsaKey& key, bool encrypt, OaepHash hash) {
  detail::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.evp(), nullptr));
  if (!ctx) return nullptr;
  int init = encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get());
  if (init != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), oaepDigest(hash)) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), oaepDigest(hash)) != 1) {
    return nullptr;
  }
  return ctx;
}

// The padding of an RSA signature over SHA-256.
enum class SignaturePadding { Pkcs1v15, Pss };

// Sets `padding` on a signing or verifying context; PSS with MGF1-SHA-256
// and a salt of the hash's length (32 bytes).
bool setSignaturePadding(EVP_PKEY_CTX* pctx, SignaturePadding padding) {
  if (padding == SignaturePadding::Pkcs1v15) return EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1;
  return EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1;
}

Result<Bytes> signSha256(const RsaKey& privateKey, ByteView data, SignaturePadding padding) {
  if (!privateKey) return Error("RSA signature: no private key");
  detail::MdCtxPtr ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha256(), nullptr, privateKey.evp()) != 1 ||
      !setSignaturePadding(pctx, padding)) {
    return Error(detail::opensslError("RSA signature: set-up failed"));
  }
  // The first call has no output buffer and just reports the size needed; the second signs, and
  // the final resize trims the buffer to the length written.
  size_t size = 0;
  if (EVP_DigestSign(ctx.get(), nullptr, &size, data.data(), data.size()) != 1) {
    return Error(detail::opensslError("RSA signature failed"));
  }
  Bytes signature(size);
  if (EVP_DigestSign(ctx.get(), signature.data(), &size, data.data(), data.size()) != 1) {
    return Error(detail::opensslError("RSA signature failed"));
  }
  signature.resize(size);
  return signature;
}

Error verifySha256(const RsaKey& publicKey, ByteView data, ByteView signature, SignaturePadding padding) {
  if (!publicKey) return Error("RSA signature check: no public key");
  // A signature is exactly as long as the modulus; anything else is refused
  // before OpenSSL sees it.
  if (signature.size() != publicKey.sizeBytes()) {
    return Error("RSA signature of " + std::to_string(signature.size()) + " bytes, expected " +
                 std::to_string(publicKey.sizeBytes()));
  }
  detail::MdCtxPtr ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha256(), nullptr, publicKey.evp()) != 1 ||
      !setSignaturePadding(pctx, padding)) {
    return Error(detail::opensslError("RSA signature check: set-up failed"));
  }
  if (EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()) != 1) {
    // Called just to empty the queue, so that a leftover entry does not turn up in the text of a
    // later error.
    detail::opensslError("");
    return Error("RSA signature does not verify");
  }
  return Error();
}

}  // namespace

Result<RsaKey> RsaKey::fromPrivateKeyPem(std::string_view pem) {
  auto bio = detail::memoryBio(pem.data(), pem.size());
  if (!bio) return Error(detail::opensslError("cannot read private key"));
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (pkey == nullptr) return Error(detail::opensslError("no PEM private key found"));
  // The local owner holds the reference the PEM reader returned and releases it on return. fromEvp
  // takes its own, so the key lives on in the result and a non-RSA key is freed.
  auto owned = share(pkey);
  return fromEvp(owned.get());
}

Result<RsaKey> RsaKey::fromEvp(EVP_PKEY* pkey) {
  if (pkey == nullptr || EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA) return Error("not an RSA key");
  // The caller keeps its reference; the added one is what key_ releases at the end.
  EVP_PKEY_up_ref(pkey);
  RsaKey key;
  key.key_ = share(pkey);
  return key;
}

size_t RsaKey::sizeBytes() const { return key_ ? static_cast<size_t>(EVP_PKEY_get_size(key_.get())) : 0; }

// Compares public parts, so a private key can be matched with a certificate's public key. An empty
// key matches nothing, not even another empty key.
bool RsaKey::samePublicKey(const RsaKey& other) const {
  return key_ && other.key_ && EVP_PKEY_eq(key_.get(), other.key_.get()) == 1;
}

size_t rsaOaepOverhead(OaepHash hash) {
  return hash == OaepHash::Sha256 ? kRsaOaepSha256Overhead : kRsaOaepSha1Overhead;
}

// For a 256-byte modulus this gives 256 - 42 = 214 with SHA-1 and 256 - 66 = 190 with SHA-256. A
// key too small for the overhead gives 0 instead of wrapping around.
size_t rsaOaepPlainBlockSize(const RsaKey& key, OaepHash hash) {
  size_t size = key.sizeBytes();
  return size > rsaOaepOverhead(hash) ? size - rsaOaepOverhead(hash) : 0;
}

size_t rsaOaepCipherBlockSize(const RsaKey& key) { return key.sizeBytes(); }

// With a 256-byte modulus and SHA-1, 300 bytes are split into 214 and 86 and give 2 * 256 = 512
// bytes; the reserve computes (300 + 213) / 214 = 2 blocks. Empty data gives empty output.
Result<Bytes> rsaOaepEncrypt(const RsaKey& publicKey, ByteView data, OaepHash hash) {
  const size_t plainBlock = rsaOaepPlainBlockSize(publicKey, hash);
  const size_t cipherBlock = rsaOaepCipherBlockSize(publicKey);
  if (plainBlock == 0) return Error("RSA-OAEP: no usable key");
  auto ctx = oaepContext(publicKey, true, hash);
  if (!ctx) return Error(detail::opensslError("RSA-OAEP: set-up failed"));
  Bytes out;
  out.reserve((data.size() + plainBlock - 1) / plainBlock * cipherBlock);
  for (size_t pos = 0; pos < data.size(); pos += plainBlock) {
    size_t n = std::min(plainBlock, data.size() - pos);
    // On input outLen is the room in the buffer, on output the bytes written. A block of another
    // length would shift the ones after it for the decrypting side.
    size_t outLen = cipherBlock;
    size_t at = out.size();
    out.resize(at + cipherBlock);
    if (EVP_PKEY_encrypt(ctx.get(), out.data() + at, &outLen, data.data() + pos, n) != 1 || outLen != cipherBlock) {
      return Error(detail::opensslError("RSA-OAEP encryption failed"));
    }
  }
  return out;
}

Result<Bytes> rsaOaepDecrypt(const RsaKey& privateKey, ByteView data, OaepHash hash) {
  const size_t cipherBlock = rsaOaepCipherBlockSize(privateKey);
  if (cipherBlock == 0) return Error("RSA-OAEP: no usable key");
  if (data.size() % cipherBlock != 0) {
    return Error("RSA-OAEP: encrypted data is not a whole number of blocks");
  }
  auto ctx = oaepContext(privateKey, false, hash);
  if (!ctx) return Error(detail::opensslError("RSA-OAEP: set-up failed"));
  Bytes out;
  out.reserve(data.size());
  for (size_t pos = 0; pos < data.size(); pos += cipherBlock) {
    size_t outLen = cipherBlock;
    size_t at = out.size();
    // OpenSSL needs room for a full block although the plain text is shorter; the resize after the
    // call drops the unused tail, so the next block's text follows directly.
    out.resize(at + cipherBlock);
    if (EVP_PKEY_decrypt(ctx.get(), out.data() + at, &outLen, data.data() + pos, cipherBlock) != 1) {
      // The reason would only help an attacker; keep it out of the text.
      detail::opensslError("");
      return Error("RSA-OAEP decryption failed");
    }
    out.resize(at + outLen);
  }
  return out;
}

Result<Bytes> rsaSha256Sign(const RsaKey& privateKey, ByteView data) {
  return signSha256(privateKey, data, SignaturePadding::Pkcs1v15);
}

Error rsaSha256Verify(const RsaKey& publicKey, ByteView data, ByteView signature) {
  return verifySha256(publicKey, data, signature, SignaturePadding::Pkcs1v15);
}

Result<Bytes> rsaPssSha256Sign(const RsaKey& privateKey, ByteView data) {
  return signSha256(privateKey, data, SignaturePadding::Pss);
}

Error rsaPssSha256Verify(const RsaKey& publicKey, ByteView data, ByteView signature) {
  return verifySha256(publicKey, data, signature, SignaturePadding::Pss);
}

}  // namespace opcua::crypto
