#!/usr/bin/env bash
# Installs a folder's npm packages (the web UI's, or the project's own Node in scripts/node) into its
# node_modules when they are missing or were installed from another lock file; otherwise does nothing,
# so the scripts start offline once set up (`npm ci` empties node_modules before fetching everything
# again). The lock file's hash is kept in a stamp inside node_modules, which goes with the packages it
# describes. Usage: npm_packages.sh <folder>
set -euo pipefail
# Also run before scripts/env.sh is sourced (by setup.sh, with the machine's npm): no newer npm to
# advertise (see env.sh).
export npm_config_update_notifier=false
cd "$1"
[ -f package.json ] || exit 0

lock=package-lock.json
[ -f "$lock" ] || lock=package.json
stamp=node_modules/.velmora-lock-sha256
wanted=$(sha256sum "$lock" | cut -d' ' -f1)
if [ -d node_modules ] && [ "$(cat "$stamp" 2>/dev/null)" = "$wanted" ]; then exit 0; fi

command=(install --no-audit --no-fund)
[ "$lock" = package-lock.json ] && command=(ci --no-audit --no-fund)
output=$(mktemp)
trap 'rm -f "$output"' EXIT
if ! npm "${command[@]}" 2>&1 | tee "$output"; then
  # npm's own words name the certificate, not where the trust it lacks comes from.
  if grep -qE 'SELF_SIGNED_CERT|UNABLE_TO_(GET_ISSUER|VERIFY)|CERT_(UNTRUSTED|SIGNATURE)' "$output"; then
    echo "setup: npm could not verify the registry's certificate: if your network re-signs TLS (a company" \
      "proxy), add its CA to the system's certificate store (copy it to /usr/local/share/ca-certificates/ and run" \
      "update-ca-certificates) or name a file that holds it in SSL_CERT_FILE, then run this again" >&2
  fi
  exit 1
fi
printf '%s\n' "$wanted" >"$stamp"
