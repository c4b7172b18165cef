#include "net/tls_context.hpp"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <mutex>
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

// One TLS 1.3 handshake and a record each way between two ends in memory, its outcome unused. OpenSSL
// finds and sets up its key exchange, signature, key derivation and cipher code at their first use in a
// process, which cost the first real handshake tens of milliseconds more than the later ones.
void warm_handshake() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  SSL_CTX* server_ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX* client_ctx = SSL_CTX_new(TLS_client_method());
  if (key && cert && server_ctx && client_ctx) {
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 60);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("warm-up"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    SSL_CTX_use_certificate(server_ctx, cert);
    SSL_CTX_use_PrivateKey(server_ctx, key);
    SSL* client = SSL_new(client_ctx);
    SSL* server = SSL_new(server_ctx);
    BIO* client_end = nullptr;
    BIO* server_end = nullptr;
    if (client && server && BIO_new_bio_pair(&client_end, 0, &server_end, 0) == 1) {
      SSL_set_bio(client, client_end, client_end);
      SSL_set_bio(server, server_end, server_end);
      SSL_set_connect_state(client);
      SSL_set_accept_state(server);
      bool done = false;
      for (int round = 0; round < 8 && !done; ++round) {
        const int c = SSL_do_handshake(client);
        const int v = SSL_do_handshake(server);
        done = c == 1 && v == 1;
      }
      char byte = 'w';
      if (done && SSL_write(client, &byte, 1) == 1) (void)SSL_read(server, &byte, 1);
    }
    SSL_free(client);
    SSL_free(server);
  }
  SSL_CTX_free(client_ctx);
  SSL_CTX_free(server_ctx);
  X509_free(cert);
  EVP_PKEY_free(key);
}

}  // namespace

Result<TlsContext, std::string> client_tls_context(const std::string& ca_file) {
  if (!ca_file.empty()) return load(ca_file);
  return system_store();
}

void preload_system_trust() {
  (void)system_store();
  static std::once_flag warmed;
  std::call_once(warmed, warm_handshake);
}

int system_trust_loads() { return system_loads.load(); }

}  // namespace velmora::net
