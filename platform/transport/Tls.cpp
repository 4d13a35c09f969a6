/*
 * Builds the server's TLS context from PEM files, allowing TLS 1.2 and later only, with
 * renegotiation refused; any Boost error while loading is rethrown as std::runtime_error naming
 * both files.
 */
#include "platform/transport/Tls.h"

#include <stdexcept>

#include <openssl/ssl.h>

namespace transport {

boost::asio::ssl::context ServerTlsContext(const std::string& certificate,
                                           const std::string& private_key) {
  namespace ssl = boost::asio::ssl;
  try {
    ssl::context tls(ssl::context::tls_server);
    tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                    ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    // Sets the version floor in OpenSSL itself, so every protocol below TLS 1.2 is refused, not
    // only those the option flags name.
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
    // A renegotiation would make a read write, which the TCP face's non-blocking reads cannot.
    SSL_CTX_set_options(tls.native_handle(), SSL_OP_NO_RENEGOTIATION);
    // The chain file holds the server certificate followed by any intermediates, all of which are
    // sent to clients.
    tls.use_certificate_chain_file(certificate);
    tls.use_private_key_file(private_key, ssl::context::pem);
    return tls;
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error("TLS certificate " + certificate + " / " + private_key + ": " +
                             e.what());
  }
}

}  // namespace transport
