// The TLS server settings that the TCP face and the web face share.
#pragma once

#include <string>

#include <utility>  // Boost 1.74 uses std::exchange without including it

#include <boost/asio/ssl/context.hpp>

namespace transport {

// A server context for TLS 1.2 and later with the certificate chain and private key of PEM
// files; std::runtime_error naming both files when they cannot be used.
boost::asio::ssl::context ServerTlsContext(const std::string& certificate,
                                           const std::string& private_key);

}  // namespace transport
