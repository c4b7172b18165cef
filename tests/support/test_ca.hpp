#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velmora::test {

// A server certificate and its private key, as PEM text and as files.
struct ServerCert {
  std::vector<std::string> names;
  std::string cert_pem;
  std::string key_pem;
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
};

// A certificate authority made at test time (EC P-256, valid from an hour ago for a week), kept in a
// temporary folder that goes away with the object. Each instance is a different CA.
class TestCa {
 public:
  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The CA certificate as a PEM bundle file: what a client is told to trust.
  const std::filesystem::path& ca_file() const;
  const std::string& ca_pem() const;

  // A server certificate signed by this CA. Each name that is an address literal becomes an IP
  // subject alternative name, every other a DNS name; the first name is also the common name.
  ServerCert issue(const std::vector<std::string>& names) const;

  // Certificates made once per CA: "localhost" with 127.0.0.1 and ::1, and the made-up panel host
  // "panel.test" (no address), for pinning a host to 127.0.0.1.
  const ServerCert& localhost() const;
  const ServerCert& panel_host() const;

  // One CA for the whole test process.
  static const TestCa& shared();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::test
