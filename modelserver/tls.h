// The server's TLS context: the certificate chain and key of [server] tls_cert
// and tls_key, shared by every connection of the front.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

namespace zs {

using TlsContext = std::shared_ptr<SSL_CTX>;

// Loads the PEM chain (the server's certificate first, then intermediates) and
// its private key. Throws std::runtime_error with a Spanish message naming the
// file and OpenSSL's reason when either cannot be used.
TlsContext serverTlsContext(const std::string& certFile, const std::string& keyFile);

// OpenSSL's queued errors as one line, and the queue emptied.
std::string takeTlsErrors();

}  // namespace zs
