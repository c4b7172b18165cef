#pragma once
#include <memory>
#include <string>

#include "util/result.hpp"

namespace boost::asio::ssl {
class context;
}

namespace velmora::net {

using TlsContext = std::shared_ptr<boost::asio::ssl::context>;

// A client TLS context: TLS 1.2 or later, the server's certificate verified against `ca_file` (a PEM
// bundle) or, when it is empty, against the system store; or why the certificates could not be
// loaded. The system store takes tens of milliseconds to load, so it is loaded once per process, by
// preload_system_trust or at the first call that asks for it, and that one context is shared by every
// caller; a bundle file is loaded at each call. A context is never changed after it is returned, so
// threads may share it.
Result<TlsContext, std::string> client_tls_context(const std::string& ca_file);

// Loads the system store on the calling thread unless it is loaded already, then, once per process,
// checks one root of the store for each of its signature algorithms and makes one handshake in memory
// from the store's context that checks a chain and a name as a request does, so that OpenSSL has set up
// the code a request's handshake runs. Start-up runs it on the blocking pool, so that the first https
// request of the process, usually a connect's probe, waits for none of it.
void preload_system_trust();

// How many times this process has loaded the system store: 0 before the first use, then 1.
int system_trust_loads();

}  // namespace velmora::net
