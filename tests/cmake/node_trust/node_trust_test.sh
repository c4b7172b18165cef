#!/usr/bin/env bash
# The Node and npm that scripts/env.sh puts first trust the certificates the machine trusts, whatever the
# user's environment says: a loopback HTTPS server whose CA only a private trust file (SSL_CERT_FILE)
# holds, as a network that re-signs TLS with a local CA is trusted only through the system's store, is
# reached by the project's node and npm with NODE_EXTRA_CA_CERTS unset and NODE_USE_SYSTEM_CA unset or 0.
# Needs scripts/setup.sh run once.
# Usage: node_trust_test.sh <source folder> <work folder>
set -euo pipefail
root=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
cd "$work"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=velmora trust test CA" \
  -keyout ca.key -out ca.pem 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout leaf.key -out leaf.csr 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >leaf.ext
openssl x509 -req -days 2 -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -extfile leaf.ext \
  -out leaf.pem 2>/dev/null

node=$(source "$root/scripts/env.sh" && command -v node)
"$node" "$here/https_server.mjs" leaf.key leaf.pem port &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
while [ ! -s port ] && kill -0 "$server" 2>/dev/null; do sleep 0.1; done
[ -s port ] || { echo "FAIL: the HTTPS server did not start"; exit 1; }
url="https://127.0.0.1:$(cat port)/"

# npm reads no config of the user's or of this machine's: only the trust store decides.
: >npmrc
: >global-npmrc
failures=0
# reach <what> <environment...>: the project's node fetches the server's page and npm pings it.
reach() {
  local what=$1
  shift
  local out
  if ! out=$(env -u NODE_EXTRA_CA_CERTS -u NODE_USE_SYSTEM_CA -u NODE_OPTIONS "$@" SSL_CERT_FILE="$work/ca.pem" \
    npm_config_userconfig="$work/npmrc" npm_config_globalconfig="$work/global-npmrc" npm_config_cache="$work/npm-cache" \
    bash -c 'source "$1/scripts/env.sh" &&
      node -e "require(\"node:https\").get(process.argv[1], (r) => process.exit(r.statusCode === 200 ? 0 : 1))
        .on(\"error\", (e) => { console.error(\"node: \" + e.code); process.exit(1); })" "$2" &&
      npm ping --registry "$2"' _ "$root" "$url" 2>&1); then
    echo "FAIL: $what: the project's node or npm did not trust the machine's store:"
    grep -E 'node: |npm error (code|errno)' <<<"$out" || echo "$out"
    failures=$((failures + 1))
  fi
}

reach "a login that sets nothing"
reach "a login that turns the system store off" NODE_USE_SYSTEM_CA=0
[ "$failures" -eq 0 ] || exit 1
echo "the project's node and npm trust the machine's store"
