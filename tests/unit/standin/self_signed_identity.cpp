/*
 * Builds a throwaway TLS identity for tests from a fresh P-256 key. The certificate is X.509 v3,
 * names the host as subject and as its own issuer, is marked as a CA and carries the host as a DNS
 * subject alternative name, and is signed with its own key. The certificate and the unencrypted
 * private key are written as PEM into memory BIOs and returned as text. The two helpers turn an
 * extension spec into a certificate extension and copy a memory BIO out as a string.
 */
#include "self_signed_identity.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace velmora::testing {
namespace {

// BIO_get_mem_data points data at the BIO's own buffer and returns its length, so the string must
// be copied before the BIO is freed; no terminating NUL is needed.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

void add_extension(X509* certificate, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is passed as both issuer and subject, so extensions that refer to the issuer
  // resolve against this same certificate.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  // The value uses OpenSSL's config syntax, such as "critical,CA:TRUE"; a spec it cannot parse
  // gives null.
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (!extension) throw std::runtime_error("bad certificate extension");
  X509_add_ext(certificate, extension, -1);
  // This free relies on X509_add_ext storing its own copy of the extension.
  X509_EXTENSION_free(extension);
}

}  // namespace

TlsIdentity self_signed_identity(const std::string& host) {
  // The deleters free the key and certificate on every exit, including each throw below.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
  if (!key || !certificate) throw std::runtime_error("cannot make a key");
  // X.509 versions count from zero, so 2 means v3, which extensions require.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  // Backdated by an hour so that a clock running slightly behind still accepts it; it expires a
  // day from now.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
  X509_set_pubkey(certificate.get(), key.get());
  X509_NAME* name = X509_get_subject_name(certificate.get());
  // A length of -1 takes the string up to its NUL, and a location of -1 appends the entry.
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1,
                             0);
  // The issuer equals the subject, which makes the certificate self-signed.
  X509_set_issuer_name(certificate.get(), name);
  add_extension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(certificate.get(), NID_subject_alt_name, "DNS:" + host);
  if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("cannot sign");

  std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(BIO_new(BIO_s_mem()), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(cert_bio.get(), certificate.get());
  PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  // Certificate first, then key, in the member order of TlsIdentity.
  return {bio_text(cert_bio.get()), bio_text(key_bio.get())};
}

}  // namespace velmora::testing
