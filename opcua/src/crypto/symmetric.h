// Hashes, HMAC-SHA256, the P_SHA256 key derivation, AES-128-CBC and
// AES-256-CBC, and the cryptographic random source.
#pragma once

#include <cstddef>

#include "crypto/bytes.h"
#include "opcua/error.h"

namespace opcua::crypto {

inline constexpr size_t kSha1Size = 20;
inline constexpr size_t kSha256Size = 32;
inline constexpr size_t kAesBlockSize = 16;
inline constexpr size_t kAes128KeySize = 16;
inline constexpr size_t kAes256KeySize = 32;

Bytes sha1(ByteView data);
Bytes sha256(ByteView data);
Bytes hmacSha256(ByteView key, ByteView data);
// Compares in time independent of where the inputs differ.
bool constantTimeEqual(ByteView a, ByteView b);

// P_SHA256(secret, seed) of RFC 5246 section 5, cut to `length` bytes.
Bytes pSha256(ByteView secret, ByteView seed, size_t length);

// AES-CBC without padding of its own: `data` must be a whole number of
// 16-byte blocks (the secure channel pads messages itself). The key must be
// 16 bytes for AES-128, 32 bytes for AES-256; the IV 16 bytes.
Result<Bytes> aes128CbcEncrypt(ByteView key, ByteView iv, ByteView data);
Result<Bytes> aes128CbcDecrypt(ByteView key, ByteView iv, ByteView data);
Result<Bytes> aes256CbcEncrypt(ByteView key, ByteView iv, ByteView data);
Result<Bytes> aes256CbcDecrypt(ByteView key, ByteView iv, ByteView data);

// `size` bytes from the system's cryptographic random source.
Result<Bytes> randomBytes(size_t size);

}  // namespace opcua::crypto
