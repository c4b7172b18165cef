#include "net/tls_context.hpp"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>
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

template <class T, void (*Free)(T*)>
struct Freed {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freed<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freed<X509, X509_free>>;
using Store = std::unique_ptr<X509_STORE, Freed<X509_STORE, X509_STORE_free>>;
using Ctx = std::unique_ptr<SSL_CTX, Freed<SSL_CTX, SSL_CTX_free>>;
using Ssl = std::unique_ptr<SSL, Freed<SSL, SSL_free>>;

constexpr const char* kWarmName = "warm-up.invalid";

bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
  const bool added = extension && X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// A certificate for `key` issued by `issuer` (itself when null), valid for a minute: a CA, or a server
// named kWarmName.
Cert make_cert(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, bool ca) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ca ? 1 : 2);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60);
  X509_set_pubkey(cert.get(), key);
  const char* common_name = ca ? "warm-up CA" : kWarmName;
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  const bool extended = ca ? add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
                                 add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign")
                           : add_extension(cert.get(), signer, NID_subject_alt_name, "DNS:warm-up.invalid");
  if (!extended || X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) <= 0) return nullptr;
  return cert;
}

// One TLS 1.3 handshake and a record each way between two ends in memory, the client made from the
// system store's context and checking the server as a request does (its chain against a store, its
// name), its outcome unused. OpenSSL finds and sets up its key exchange, signature, certificate
// decoding and checking, key derivation and cipher code at their first use in a process, which cost
// the first real handshake tens of milliseconds more than the later ones. The chain is trusted by this
// one connection alone (its own verify store): the shared context is not changed.
void warm_handshake(SSL_CTX* client_ctx) {
  Key ca_key(EVP_EC_gen("P-256"));
  Key key(EVP_EC_gen("P-256"));
  if (!ca_key || !key) return;
  Cert ca = make_cert(ca_key.get(), nullptr, nullptr, true);
  Cert cert = ca ? make_cert(key.get(), ca.get(), ca_key.get(), false) : nullptr;
  Store trusted(X509_STORE_new());
  Ctx server_ctx(SSL_CTX_new(TLS_server_method()));
  if (!cert || !trusted || !server_ctx || X509_STORE_add_cert(trusted.get(), ca.get()) != 1 ||
      SSL_CTX_use_certificate(server_ctx.get(), cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(server_ctx.get(), key.get()) != 1 ||
      SSL_CTX_add1_chain_cert(server_ctx.get(), ca.get()) != 1)
    return;
  Ssl client(SSL_new(client_ctx));
  Ssl server(SSL_new(server_ctx.get()));
  BIO* client_end = nullptr;
  BIO* server_end = nullptr;
  if (!client || !server || BIO_new_bio_pair(&client_end, 0, &server_end, 0) != 1) return;
  SSL_set_bio(client.get(), client_end, client_end);
  SSL_set_bio(server.get(), server_end, server_end);
  SSL_set1_verify_cert_store(client.get(), trusted.get());
  SSL_set_hostflags(client.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  SSL_set1_host(client.get(), kWarmName);
  SSL_set_tlsext_host_name(client.get(), kWarmName);
  SSL_set_connect_state(client.get());
  SSL_set_accept_state(server.get());
  bool done = false;
  for (int round = 0; round < 8 && !done; ++round) {
    const int c = SSL_do_handshake(client.get());
    const int v = SSL_do_handshake(server.get());
    done = c == 1 && v == 1;
  }
  char byte = 'w';
  if (done && SSL_write(client.get(), &byte, 1) == 1) (void)SSL_read(server.get(), &byte, 1);
}

// Checks the signature of one self-signed certificate of the store for each signature algorithm among
// them (RSA with SHA-256, SHA-384 and SHA-1, ECDSA with SHA-256 and SHA-384 in a usual store): servers
// whose chains end in those roots are checked with that code, set up at its first use.
void warm_root_signatures(SSL_CTX* ctx) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  std::vector<Cert> roots;
  std::vector<int> seen;
  X509_STORE_lock(store);
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    if (!cert) continue;
    const int algorithm = X509_get_signature_nid(cert);
    if (std::find(seen.begin(), seen.end(), algorithm) != seen.end()) continue;
    if (X509_check_issued(cert, cert) != X509_V_OK || X509_up_ref(cert) != 1) continue;
    seen.push_back(algorithm);
    roots.emplace_back(cert);
  }
  X509_STORE_unlock(store);
  for (const Cert& root : roots) (void)X509_verify(root.get(), X509_get0_pubkey(root.get()));
}

}  // namespace

Result<TlsContext, std::string> client_tls_context(const std::string& ca_file) {
  if (!ca_file.empty()) return load(ca_file);
  return system_store();
}

void preload_system_trust() {
  const auto& system = system_store();
  static std::once_flag warmed;
  std::call_once(warmed, [&system] {
    if (!system) return;
    SSL_CTX* context = (*system)->native_handle();
    warm_root_signatures(context);
    warm_handshake(context);
  });
}

int system_trust_loads() { return system_loads.load(); }

}  // namespace velmora::net
