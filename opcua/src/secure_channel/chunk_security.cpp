/*
 * Turns a message body and its address into one wire chunk and back again. Sealing lays out the
 * headers, sequence header and body, pads the part to be encrypted to whole cipher blocks, writes
 * the final size into the message header, then signs and last encrypts. Opening goes the other
 * way: header checks, decryption, signature check, padding removal, then the split into sequence
 * header and body. The signature covers the header size and the padding, so neither may change
 * after signing. The two body size functions repeat the sealers' size arithmetic, so a layout
 * change belongs in both. Nothing is kept between calls.
 */
#include "secure_channel/chunk_security.h"

#include <algorithm>

#include "encoding/decoder.h"
#include "encoding/encoder.h"
#include "transport/status_error.h"

namespace opcua {
namespace {

// The caller guarantees four readable bytes at `p`. Each byte is widened to uint32_t before its
// shift, since a byte above 127 shifted by 24 would not fit a signed int.
uint32_t readLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

Error securityFailure(std::string_view detail) { return statusError(status::BadSecurityChecksFailed, detail); }

bool signs(MessageSecurityMode mode) {
  return mode == MessageSecurityMode::Sign || mode == MessageSecurityMode::SignAndEncrypt;
}

// Padding: a PaddingSize byte and as many padding bytes of the same value,
// then (for keys above 2048 bits) the ExtraPaddingSize byte.
void appendPadding(Encoder& e, size_t padding, bool extra) {
  // The size byte and the padding bytes share one value, so a single loop of padding + 1 rounds
  // writes both. A padding of 300 (0x012C) gives 301 bytes of 0x2C and then, with `extra`, the
  // high byte 0x01.
  auto low = static_cast<uint8_t>(padding & 0xFF);
  for (size_t i = 0; i <= padding; ++i) e.writeByte(low);
  if (extra) e.writeByte(static_cast<uint8_t>(padding >> 8));
}

// The end of the body in `plain[begin, end)`, after the padding is checked
// and removed; an error for padding that does not fit or does not match.
Result<size_t> stripPadding(const Bytes& plain, size_t begin, size_t end, bool extra) {
  // `end` must already exclude the signature, so that the padding's size is found by counting back
  // from it.
  size_t overhead = extra ? 2 : 1;
  if (end < begin + overhead) return securityFailure("chunk too short for its padding");
  // The size byte stands before the padding, but the last padding byte has the same value, so the
  // low byte of the size can be read from the end. With no padding at all, this is the size byte
  // itself.
  size_t padding = plain[end - overhead];
  if (extra) padding |= static_cast<size_t>(plain[end - 1]) << 8;
  // Checked before the subtraction below, which would wrap around for a padding longer than the
  // range.
  if (end - begin < padding + overhead) return securityFailure("padding longer than the chunk");
  // For a padding of 300 with the extra byte this is end - 302: the size byte, 300 padding bytes
  // and the high byte all go.
  size_t padStart = end - overhead - padding;
  auto low = static_cast<uint8_t>(padding & 0xFF);
  // The loop covers the size byte and the padding; the high byte, when present, has its own value
  // and is left out.
  for (size_t i = padStart; i < end - (extra ? 1 : 0); ++i) {
    if (plain[i] != low) return securityFailure("malformed padding");
  }
  return padStart;
}

// The sequence header and body of `plain[begin, end)`.
Result<OpenedChunk> readSequenceAndBody(const ChunkHeader& header, uint32_t channelId, const Bytes& plain, size_t begin,
                                        size_t end) {
  // With mode None no earlier step has measured the sequence header, so this check is what keeps
  // the two reads below inside the buffer.
  if (end < begin + kSequenceHeaderSize) {
    return statusError(status::BadTcpMessageTypeInvalid, "chunk without a sequence header");
  }
  OpenedChunk out;
  out.address.type = header.messageType;
  out.address.chunkType = header.chunkType;
  out.address.channelId = channelId;
  out.address.sequenceNumber = readLe32(plain.data() + begin);
  out.address.requestId = readLe32(plain.data() + begin + 4);
  // The body is copied out, so the result does not depend on the buffer it was opened from. It may
  // be empty.
  out.body.assign(plain.begin() + static_cast<std::ptrdiff_t>(begin + kSequenceHeaderSize),
                  plain.begin() + static_cast<std::ptrdiff_t>(end));
  return out;
}

Result<ChunkHeader> checkHeader(ByteView chunk, bool asymmetric) {
  auto header = parseChunkHeader(chunk, static_cast<uint32_t>(chunk.size()));
  if (!header.ok()) return header.error();
  // The span must hold exactly one chunk: the openers take its end as the end of the signature or
  // body, so trailing bytes would shift both.
  if (header->size != chunk.size()) return statusError(status::BadTcpMessageTypeInvalid, "chunk size mismatch");
  bool isOpen = header->messageType == MessageType::Open;
  bool isSymmetric = header->messageType == MessageType::Message || header->messageType == MessageType::Close;
  // OPN chunks go through the asymmetric opener only, MSG and CLO through the symmetric one only.
  if (asymmetric ? !isOpen : !isSymmetric)
    return statusError(status::BadTcpMessageTypeInvalid, "unexpected chunk type");
  // Lets the openers read the channel ID, and for symmetric chunks the token ID, without further
  // length checks.
  if (chunk.size() < kSecureHeaderSize + (asymmetric ? 0 : kSymmetricSecurityHeaderSize)) {
    return statusError(status::BadTcpMessageTypeInvalid, "chunk shorter than its headers");
  }
  return header;
}

}  // namespace

size_t maxSymmetricBodySize(MessageSecurityMode mode, const ChannelKeys& keys, size_t chunkSize) {
  size_t headers = kSecureHeaderSize + kSymmetricSecurityHeaderSize;
  size_t signature = signs(mode) ? keys.signatureSize() : 0;
  if (mode == MessageSecurityMode::SignAndEncrypt) {
    size_t block = std::max<size_t>(keys.encryptionBlockSize(), 1);
    // Only whole cipher blocks can be used, so the space after the clear headers is rounded down.
    // With an 8192 byte chunk, 16 byte blocks and a 32 byte signature, the area is 8176 and the
    // fixed part 8 + 32 + 1 = 41, which leaves 8135 bytes of body.
    size_t area = (chunkSize - headers) / block * block;
    // The 1 is the PaddingSize byte, which is present even when no padding follows it.
    size_t fixed = kSequenceHeaderSize + signature + 1;
    return area > fixed ? area - fixed : 0;
  }
  size_t fixed = headers + kSequenceHeaderSize + signature;
  return chunkSize > fixed ? chunkSize - fixed : 0;
}

size_t maxAsymmetricBodySize(MessageSecurityMode mode, const SecurityPolicy& policy, size_t chunkSize) {
  // The 12 bytes are the three 4 byte length prefixes of the policy URI, the certificate and the
  // thumbprint.
  size_t headers = kSecureHeaderSize + 12 + policy.uri().size() + policy.localCertificate().size() +
                   policy.remoteCertificateThumbprint().size();
  if (chunkSize <= headers + kSequenceHeaderSize) return 0;
  if (mode == MessageSecurityMode::None) return chunkSize - headers - kSequenceHeaderSize;
  size_t plainBlock = policy.asymRemotePlainBlockSize();
  size_t cipherBlock = policy.asymRemoteCipherBlockSize();
  if (plainBlock == 0 || cipherBlock == 0) return 0;
  // RSA makes each block grow, so the room is counted in cipher blocks and converted to plain
  // bytes. With 7000 bytes left, blocks of 256 cipher and 214 plain bytes and a 256 byte
  // signature: 27 blocks hold 5778 plain bytes, less 265 fixed ones gives 5513.
  size_t plain = (chunkSize - headers) / cipherBlock * plainBlock;
  size_t fixed = kSequenceHeaderSize + policy.asymLocalSignatureSize() + 1 + (cipherBlock > 256 ? 1 : 0);
  return plain > fixed ? plain - fixed : 0;
}

Result<Bytes> sealSymmetricChunk(const ChunkAddress& at, uint32_t tokenId, ByteView body, MessageSecurityMode mode,
                                 const ChannelKeys& keys) {
  size_t signature = signs(mode) ? keys.signatureSize() : 0;
  // The encoder starts with an empty message header, so later offsets count from the start of the
  // chunk; writeChunkHeader fills it in once the size is known.
  Encoder e{Bytes(kChunkHeaderSize)};
  // The last 256 covers the size byte and up to 255 padding bytes, the most a permitted block size
  // can need.
  e.reserve(kSecureHeaderSize + 4 + kSequenceHeaderSize + body.size() + signature + 256);
  e.writeUInt32(at.channelId);
  e.writeUInt32(tokenId);
  e.writeUInt32(at.sequenceNumber);
  e.writeUInt32(at.requestId);
  e.writeRaw(body);
  bool encrypt = mode == MessageSecurityMode::SignAndEncrypt;
  if (encrypt) {
    size_t block = std::max<size_t>(keys.encryptionBlockSize(), 1);
    // A larger block could need more than 255 padding bytes, which the single size byte used here
    // cannot express.
    if (block > 256) return statusError(status::BadInternalError, "cipher block too large");
    size_t plain = kSequenceHeaderSize + body.size() + 1 + signature;
    // The outer remainder turns a full block of padding into none. A 100 byte body with a 32 byte
    // signature and 16 byte blocks gives 8 + 100 + 1 + 32 = 141, so 3 padding bytes bring it to
    // 144.
    appendPadding(e, (block - plain % block) % block, false);
  }
  Bytes bytes = e.take();
  size_t total = bytes.size() + signature;
  // The size already counts the signature that is still to come, because the header is part of
  // what is signed.
  writeChunkHeader(bytes, at.type, at.chunkType, static_cast<uint32_t>(total));
  if (signature > 0) {
    auto sig = keys.sign(bytes);
    if (!sig.ok()) return sig.error();
    if (sig->size() != signature) return statusError(status::BadInternalError, "signature of unexpected length");
    bytes.insert(bytes.end(), sig->begin(), sig->end());
  }
  if (encrypt) {
    // The headers up to and including the token ID stay in clear: the receiver needs the token ID
    // to find the keys. The signature is encrypted along with the rest.
    std::span<uint8_t> area(bytes.data() + kSecureHeaderSize + 4, bytes.size() - kSecureHeaderSize - 4);
    if (auto err = keys.encrypt(area)) return err;
  }
  return bytes;
}

Result<Bytes> sealAsymmetricChunk(const ChunkAddress& at, ByteView body, MessageSecurityMode mode,
                                  const SecurityPolicy& policy) {
  Encoder e{Bytes(kChunkHeaderSize)};
  e.writeUInt32(at.channelId);
  e.writeString(policy.uri());
  const Bytes& certificate = policy.localCertificate();
  Bytes thumbprint = policy.remoteCertificateThumbprint();
  // The receiver uses these two fields to tell who signed and for which key the chunk was
  // encrypted, so they stay in clear, ahead of `securityEnd`.
  e.writeByteString(ByteString{certificate, certificate.empty()});
  e.writeByteString(ByteString{thumbprint, thumbprint.empty()});
  size_t securityEnd = e.size();
  e.writeUInt32(at.sequenceNumber);
  e.writeUInt32(at.requestId);
  e.writeRaw(body);
  if (!e.ok()) return e.error();
  // Only None leaves the chunk plain. An OPN chunk in mode Sign is encrypted as well as signed.
  if (mode == MessageSecurityMode::None) {
    Bytes bytes = e.take();
    writeChunkHeader(bytes, at.type, at.chunkType, static_cast<uint32_t>(bytes.size()));
    return bytes;
  }

  // Encryption uses the remote party's key and signing our own, hence remote block sizes but a
  // local signature size. The opener swaps the two.
  size_t plainBlock = policy.asymRemotePlainBlockSize();
  size_t cipherBlock = policy.asymRemoteCipherBlockSize();
  size_t signature = policy.asymLocalSignatureSize();
  if (plainBlock == 0 || cipherBlock == 0 || signature == 0) {
    return statusError(status::BadSecurityChecksFailed, "the security policy has no asymmetric keys");
  }
  bool extra = cipherBlock > 256;
  size_t plain = kSequenceHeaderSize + body.size() + 1 + (extra ? 1 : 0) + signature;
  // With 214 byte plain blocks, a 256 byte signature and a 132 byte body, 397 plain bytes get 31
  // of padding and fill two blocks.
  appendPadding(e, (plainBlock - plain % plainBlock) % plainBlock, extra);
  Bytes bytes = e.take();
  size_t plainTotal = bytes.size() - securityEnd + signature;
  // The signed header must state the length after encryption, so it is worked out beforehand: two
  // plain blocks of 214 become 512 bytes with 256 byte cipher blocks.
  size_t total = securityEnd + plainTotal / plainBlock * cipherBlock;
  writeChunkHeader(bytes, at.type, at.chunkType, static_cast<uint32_t>(total));
  auto sig = policy.asymSign(bytes);
  if (!sig.ok()) return sig.error();
  if (sig->size() != signature) return statusError(status::BadInternalError, "signature of unexpected length");
  bytes.insert(bytes.end(), sig->begin(), sig->end());
  auto cipher = policy.asymEncrypt(ByteView(bytes).subspan(securityEnd));
  if (!cipher.ok()) return cipher.error();
  // The size in the header is already signed and cannot be corrected now, so a different length
  // has to fail.
  if (securityEnd + cipher->size() != total) {
    return statusError(status::BadInternalError, "encrypted chunk of unexpected length");
  }
  bytes.resize(securityEnd);
  bytes.insert(bytes.end(), cipher->begin(), cipher->end());
  return bytes;
}

Result<uint32_t> peekTokenId(ByteView chunk) {
  if (chunk.size() < kSecureHeaderSize + kSymmetricSecurityHeaderSize) {
    return statusError(status::BadTcpMessageTypeInvalid, "chunk shorter than its headers");
  }
  return readLe32(chunk.data() + kSecureHeaderSize);
}

Result<OpenedChunk> openSymmetricChunk(ByteView chunk, MessageSecurityMode mode, const ChannelKeys& keys) {
  auto header = checkHeader(chunk, false);
  if (!header.ok()) return header.error();
  uint32_t channelId = readLe32(chunk.data() + kChunkHeaderSize);
  uint32_t tokenId = readLe32(chunk.data() + kSecureHeaderSize);
  // Decryption works in place while the caller's chunk is only a view, hence the copy.
  Bytes data(chunk.begin(), chunk.end());
  size_t begin = kSecureHeaderSize + kSymmetricSecurityHeaderSize;
  size_t end = data.size();
  bool encrypted = mode == MessageSecurityMode::SignAndEncrypt;
  if (encrypted) {
    size_t block = std::max<size_t>(keys.encryptionBlockSize(), 1);
    std::span<uint8_t> area(data.data() + begin, end - begin);
    if (area.empty() || area.size() % block != 0) return securityFailure("encrypted part is not whole cipher blocks");
    if (auto err = keys.decrypt(area)) return securityFailure(err.message());
  }
  if (signs(mode)) {
    size_t signature = keys.signatureSize();
    // Also keeps end - signature from wrapping around on a short chunk.
    if (end < begin + kSequenceHeaderSize + signature) return securityFailure("chunk too short for its signature");
    // Verified over the decrypted bytes from the message header to the end of the padding, and
    // before any of the padding is interpreted.
    ByteView signedPart(data.data(), end - signature);
    if (auto err = keys.verify(signedPart, ByteView(data).subspan(end - signature))) {
      return securityFailure(err.message());
    }
    end -= signature;
  }
  if (encrypted) {
    // The search starts behind the sequence header, so a padding size that would reach into it is
    // refused.
    auto bodyEnd = stripPadding(data, begin + kSequenceHeaderSize, end, false);
    if (!bodyEnd.ok()) return bodyEnd.error();
    end = *bodyEnd;
  }
  auto opened = readSequenceAndBody(*header, channelId, data, begin, end);
  if (opened.ok()) opened->tokenId = tokenId;
  return opened;
}

Result<OpenedChunk> openAsymmetricChunk(ByteView chunk, MessageSecurityMode mode, const SecurityPolicy& policy) {
  auto header = checkHeader(chunk, true);
  if (!header.ok()) return header.error();
  uint32_t channelId = readLe32(chunk.data() + kChunkHeaderSize);
  Decoder d(chunk.subspan(kSecureHeaderSize));
  std::string uri = d.readString();
  ByteString sender = d.readByteString();
  ByteString thumbprint = d.readByteString();
  if (!d.ok()) return d.error();
  // The decoder started behind the channel ID, so its position is shifted to an offset in the
  // whole chunk.
  size_t securityEnd = kSecureHeaderSize + d.position();
  if (uri != policy.uri()) {
    return statusError(status::BadSecurityPolicyRejected, "the server answered with policy \"" + uri + "\"");
  }
  if (mode == MessageSecurityMode::None) {
    Bytes plain(chunk.begin() + static_cast<std::ptrdiff_t>(securityEnd), chunk.end());
    return readSequenceAndBody(*header, channelId, plain, 0, plain.size());
  }

  const Bytes& expected = policy.remoteCertificate();
  // Only the leading bytes are compared, so a sender field with more data after the expected
  // certificate, such as a chain, is accepted.
  if (sender.data.size() < expected.size() || !std::equal(expected.begin(), expected.end(), sender.data.begin())) {
    return statusError(status::BadCertificateInvalid, "the server signed with another certificate than its endpoint's");
  }
  if (thumbprint.data != policy.localCertificateThumbprint()) {
    return statusError(status::BadCertificateInvalid, "the server encrypted for another certificate than ours");
  }
  ByteView cipher = chunk.subspan(securityEnd);
  size_t cipherBlock = policy.asymLocalCipherBlockSize();
  if (cipherBlock == 0 || cipher.empty() || cipher.size() % cipherBlock != 0) {
    return securityFailure("encrypted part is not whole cipher blocks");
  }
  auto plain = policy.asymDecrypt(cipher);
  if (!plain.ok()) return securityFailure(plain.error().message());
  size_t signature = policy.asymRemoteSignatureSize();
  if (plain->size() < kSequenceHeaderSize + signature + 1) return securityFailure("chunk too short for its signature");
  size_t end = plain->size() - signature;
  // The signed bytes never lie together in the received chunk: the headers arrive in clear and the
  // rest encrypted. They are joined here in the order in which the sealer signed them.
  Bytes signedPart(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(securityEnd));
  signedPart.insert(signedPart.end(), plain->begin(), plain->begin() + static_cast<std::ptrdiff_t>(end));
  if (auto err = policy.asymVerify(signedPart, ByteView(*plain).subspan(end))) return securityFailure(err.message());
  auto bodyEnd = stripPadding(*plain, kSequenceHeaderSize, end, cipherBlock > 256);
  if (!bodyEnd.ok()) return bodyEnd.error();
  return readSequenceAndBody(*header, channelId, *plain, 0, *bodyEnd);
}

}  // namespace opcua
