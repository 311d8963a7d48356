/*
 * Computes hashes, HMACs and AES-CBC, derives keys and draws random bytes through OpenSSL, with no
 * state of its own kept between calls. The two AES key sizes share one routine that checks lengths
 * before OpenSSL reads through the raw pointers, and pSha256 is built by chaining hmacSha256.
 */
#include "crypto/symmetric.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>
#include <string>

#include "crypto/openssl_util.h"

namespace opcua::crypto {
namespace {

Bytes digest(const EVP_MD* md, ByteView data) {
  Bytes out(static_cast<size_t>(EVP_MD_get_size(md)));
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr);
  out.resize(size);
  return out;
}

// AES in CBC mode with `keySize` bytes of key (16: AES-128, 32: AES-256).
Result<Bytes> aesCbc(size_t keySize, ByteView key, ByteView iv, ByteView data, bool encrypt) {
  const std::string name = keySize == kAes128KeySize ? "AES-128-CBC" : "AES-256-CBC";
  const EVP_CIPHER* cipher = keySize == kAes128KeySize ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
  if (key.size() != keySize) return Error(name + ": key must be " + std::to_string(keySize) + " bytes");
  if (iv.size() != kAesBlockSize) return Error(name + ": IV must be 16 bytes");
  if (data.size() % kAesBlockSize != 0) return Error(name + ": data is not a whole number of blocks");
  // EVP_CipherUpdate takes its length as an int.
  if (data.size() > INT_MAX) return Error(name + ": data too long");
  detail::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  // With padding left on, encrypting 32 bytes would give 48, and decrypting would treat the end of
  // the data as padding.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return Error(detail::opensslError(name + ": set-up failed"));
  }
  // One block more than the input, the room OpenSSL may ask for; the resize below cuts it to what
  // was written.
  Bytes out(data.size() + kAesBlockSize);
  int written = 0;
  int last = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &written, data.data(), static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + written, &last) != 1) {
    return Error(detail::opensslError(name + " failed"));
  }
  out.resize(static_cast<size_t>(written + last));
  return out;
}

}  // namespace

Bytes sha1(ByteView data) { return digest(EVP_sha1(), data); }
Bytes sha256(ByteView data) { return digest(EVP_sha256(), data); }

Bytes hmacSha256(ByteView key, ByteView data) {
  Bytes out(kSha256Size);
  unsigned int size = 0;
  // HMAC() takes a null key pointer as "no key"; give it a valid one.
  static const uint8_t kEmpty = 0;
  HMAC(EVP_sha256(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()), data.data(), data.size(),
       out.data(), &size);
  out.resize(size);
  return out;
}

// The length is compared first and a mismatch returns at once; CRYPTO_memcmp needs equal lengths.
bool constantTimeEqual(ByteView a, ByteView b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Each round adds the 32 bytes of an HMAC over A(i) followed by the seed. For 80 bytes three
// rounds make 96, and the last 16 are cut off. A(i) chains on its own; the output blocks do not
// feed into the next round.
Bytes pSha256(ByteView secret, ByteView seed, size_t length) {
  Bytes out;
  // The last round overshoots by at most 31 bytes, so the buffer does not grow again.
  out.reserve(length + kSha256Size);
  Bytes a(seed.begin(), seed.end());  // A(0) = seed
  Bytes input;
  while (out.size() < length) {
    a = hmacSha256(secret, a);  // A(i) = HMAC(secret, A(i-1))
    input.assign(a.begin(), a.end());
    input.insert(input.end(), seed.begin(), seed.end());
    Bytes block = hmacSha256(secret, input);
    out.insert(out.end(), block.begin(), block.end());
  }
  out.resize(length);
  return out;
}

Result<Bytes> aes128CbcEncrypt(ByteView key, ByteView iv, ByteView data) {
  return aesCbc(kAes128KeySize, key, iv, data, true);
}

Result<Bytes> aes128CbcDecrypt(ByteView key, ByteView iv, ByteView data) {
  return aesCbc(kAes128KeySize, key, iv, data, false);
}

Result<Bytes> aes256CbcEncrypt(ByteView key, ByteView iv, ByteView data) {
  return aesCbc(kAes256KeySize, key, iv, data, true);
}

Result<Bytes> aes256CbcDecrypt(ByteView key, ByteView iv, ByteView data) {
  return aesCbc(kAes256KeySize, key, iv, data, false);
}

Result<Bytes> randomBytes(size_t size) {
  if (size > INT_MAX) return Error("random source: too many bytes asked for");
  Bytes out(size);
  // A size of 0 yields an empty result without asking OpenSSL.
  if (size > 0 && RAND_bytes(out.data(), static_cast<int>(size)) != 1) {
    return Error(detail::opensslError("random source failed"));
  }
  return out;
}

}  // namespace opcua::crypto
