// The gateway's OPC UA client certificate and key, made anew at every
// secured start.
#pragma once

#include <string>

#include "data/crypto/pem_block.h"
#include "utils/error.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace velmora {

// The application URI that the client announces and its certificate carries:
// the OPC UA client's own default, so the two never differ.
const std::string& applicationUri();

// Makes an RSA key of `rsaBits` bits (0: 2048) and a self-signed certificate
// for the comma-separated `host` list, and writes them as PEM to `certFile`
// (empty: "cert.pem") and `keyFile` (empty: "key.pem", permissions 0600).
// Returns an error naming the file (or the step) on every failure but one:
// when the key file cannot be opened for writing, it logs that at info level
// and returns no error. The messages are the start-up's fatal lines.
[[nodiscard]] Error generateCert(const std::string& host, int rsaBits, const std::string& certFile,
                                 const std::string& keyFile);

// The PEM block of an RSA private key: type "RSA PRIVATE KEY", its PKCS #1
// DER. A block with empty Type and Bytes for a key that is not RSA.
PemBlock pemBlockForKey(EVP_PKEY* priv);

}  // namespace velmora
