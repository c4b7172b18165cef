/*
 * Builds a throwaway certificate authority with OpenSSL. Impl generates a P-256 key and a
 * self-signed CA certificate, and the constructor writes it to ca.pem in Impl's temporary folder,
 * then issues the localhost and panel.test certificates. issue() turns names into a subjectAltName
 * list, makes a fresh key and a certificate signed with the CA key, and writes both as PEM files
 * numbered by an atomic counter. The KeyFree and CertFree deleters free the OpenSSL objects, and
 * shared() builds one instance on first use.
 */
#include "support/test_ca.hpp"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace velmora::test {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

Key make_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

bool is_address(const std::string& name) {
  unsigned char buf[16];
  // Sixteen bytes fit an IPv6 address. A name that parses as neither family is treated as a DNS
  // name.
  return ::inet_pton(AF_INET, name.c_str(), buf) == 1 || ::inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer and subject are placed in the context so the hash and keyid values can be computed
  // from their keys.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  check(X509_add_ext(cert, ext, -1) == 1, "add extension");
  X509_EXTENSION_free(ext);
}

// A certificate for `subject_key`, named `common_name`; self-signed when `issuer` is null.
Cert make_cert(EVP_PKEY* subject_key, const std::string& common_name, const std::string& alt_names, X509* issuer,
               EVP_PKEY* issuer_key) {
  Cert cert(X509_new());
  check(cert != nullptr, "certificate");
  // Version value 2 means X.509 v3, which is what allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // Clearing the top bit keeps the random 16-byte serial positive as a signed ASN.1 integer.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // The certificate is valid from an hour back until seven days ahead, that is 7 * 24 * 3600 =
  // 604800 seconds.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), subject_key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  // A self-signed certificate names itself as issuer, and its extensions are computed against
  // itself.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert.get();
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer) {
    // A server certificate carries the CA's key id, cannot sign others, serves TLS server use
    // only, and lists issue()'s names.
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, alt_names);
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // With no issuer key, the certificate signs itself with its own key.
  check(X509_sign(cert.get(), issuer_key ? issuer_key : subject_key, EVP_sha256()) > 0, "signing");
  return cert;
}

std::string to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // The data pointer refers into the BIO's own buffer, so the text is copied into the string
  // before BIO_free.
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

std::string to_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // The key is written unencrypted, with no cipher and no passphrase.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  check(out.good(), "writing a file");
}

}  // namespace

// Members initialise in declaration order: folder, key, the certificate signed by that key, its
// PEM, then the file path. Reordering them would use something not yet made.
struct TestCa::Impl {
  TempDir dir;
  Key key = make_key();
  Cert cert = make_cert(key.get(), "velmora test CA", "", nullptr, nullptr);
  std::string pem = to_pem(cert.get());
  std::filesystem::path file = dir.path() / "ca.pem";
  mutable std::atomic<unsigned> issued{0};
  std::unique_ptr<ServerCert> localhost;
  std::unique_ptr<ServerCert> panel_host;
};

TestCa::TestCa() : impl_(std::make_unique<Impl>()) {
  write_file(impl_->file, impl_->pem);
  // issue() reads the CA key, certificate and folder, so it can only run once impl_ is fully
  // built.
  impl_->localhost = std::make_unique<ServerCert>(issue({"localhost", "127.0.0.1", "::1"}));
  impl_->panel_host = std::make_unique<ServerCert>(issue({"panel.test"}));
}

TestCa::~TestCa() = default;

const std::filesystem::path& TestCa::ca_file() const { return impl_->file; }
const std::string& TestCa::ca_pem() const { return impl_->pem; }
const ServerCert& TestCa::localhost() const { return *impl_->localhost; }
const ServerCert& TestCa::panel_host() const { return *impl_->panel_host; }

ServerCert TestCa::issue(const std::vector<std::string>& names) const {
  check(!names.empty(), "a certificate needs a name");
  std::string alt;
  for (const auto& name : names) {
    alt += (alt.empty() ? "" : ",") + std::string(is_address(name) ? "IP:" : "DNS:") + name;
  }
  Key key = make_key();
  Cert cert = make_cert(key.get(), names.front(), alt, impl_->cert.get(), impl_->key.get());

  ServerCert out;
  out.names = names;
  out.cert_pem = to_pem(cert.get());
  out.key_pem = to_pem(key.get());
  // fetch_add returns the value before the increment, so localhost gets server-0 and panel.test
  // gets server-1.
  const auto n = impl_->issued.fetch_add(1);
  out.cert_file = impl_->dir.path() / ("server-" + std::to_string(n) + ".pem");
  out.key_file = impl_->dir.path() / ("server-" + std::to_string(n) + ".key");
  write_file(out.cert_file, out.cert_pem);
  write_file(out.key_file, out.key_pem);
  return out;
}

const TestCa& TestCa::shared() {
  // The function-local static is built once on first call, with thread-safe initialisation, and
  // destroyed at process exit along with its folder.
  static const TestCa ca;
  return ca;
}

}  // namespace velmora::test
