/*
 * Turns the oldest entry of OpenSSL's error queue into text and drops the rest, and wraps
 * caller-owned bytes in a BIO without copying them.
 */
#include "crypto/openssl_util.h"

#include <openssl/err.h>

namespace opcua::crypto::detail {

std::string opensslError(std::string_view what) {
  std::string text(what);
  unsigned long code = ERR_get_error();
  if (code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    text += ": ";
    text += reason;
  }
  ERR_clear_error();
  return text;
}

BioPtr memoryBio(const void* data, size_t size) { return BioPtr(BIO_new_mem_buf(data, static_cast<int>(size))); }

}  // namespace opcua::crypto::detail
