#include "net/tls_context.hpp"

#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/ssl/context.hpp>

namespace velmora::net {
namespace {

namespace ssl = boost::asio::ssl;

std::atomic<int> system_loads{0};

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

// A function-local static: concurrent first callers wait for the one load instead of making their own.
const Result<TlsContext, std::string>& system_store() {
  static const Result<TlsContext, std::string> system = [] {
    system_loads.fetch_add(1);
    return load({});
  }();
  return system;
}

}  // namespace

Result<TlsContext, std::string> client_tls_context(const std::string& ca_file) {
  if (!ca_file.empty()) return load(ca_file);
  return system_store();
}

void preload_system_trust() { (void)system_store(); }

int system_trust_loads() { return system_loads.load(); }

}  // namespace velmora::net
