#include "net/tls_context.hpp"

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>

namespace velmora::net {
namespace {

namespace ssl = boost::asio::ssl;

Result<TlsContext, std::string> load(const std::string& ca_file) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  boost::system::error_code ec;
  context->set_verify_mode(ssl::verify_peer, ec);
  if (!ec) {
    if (ca_file.empty()) {
      context->set_default_verify_paths(ec);
    } else {
      context->load_verify_file(ca_file, ec);
    }
  }
  if (ec) return "cannot load the trusted certificates: " + ec.message();
  return context;
}

}  // namespace

Result<TlsContext, std::string> client_tls_context(const std::string& ca_file) {
  if (!ca_file.empty()) return load(ca_file);
  static const Result<TlsContext, std::string> system = load({});
  return system;
}

}  // namespace velmora::net
