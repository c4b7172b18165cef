#!/usr/bin/env bash
# Runs scripts/npm_packages.sh against a fake npm that logs each call: a folder's packages are installed
# when missing, when the lock file changed, and after a failed install; otherwise npm is not called.
# npm never looks for a newer npm of its own, whatever the caller's environment.
# Usage: npm_packages_test.sh <npm_packages.sh> <work folder>
set -euo pipefail
script=$1
work=$2
rm -rf "$work"
mkdir -p "$work/bin" "$work/ui"
log=$work/npm.log
cat >"$work/bin/npm" <<FAKE
#!/usr/bin/env bash
echo "\$*" >>"$log"
[ "\${npm_config_update_notifier:-}" = false ] || echo "(npm's update check left on)" >>"$log"
rm -rf node_modules
[ -z "\${FAKE_NPM_CERT:-}" ] || { echo "npm error code SELF_SIGNED_CERT_IN_CHAIN" >&2; exit 1; }
[ -z "\${FAKE_NPM_FAILS:-}" ] || exit 1
mkdir -p node_modules/preact
FAKE
chmod +x "$work/bin/npm"
export PATH="$work/bin:$PATH"
echo '{"name":"page"}' >"$work/ui/package.json"
echo '{"lockfileVersion":3}' >"$work/ui/package-lock.json"

failures=0
# step <what> <expected npm calls> [env...]: one run of the script and the calls npm got from it.
step() {
  local what=$1 expected=$2
  shift 2
  : >"$log"
  env -u npm_config_update_notifier "$@" bash "$script" "$work/ui" >/dev/null 2>&1 || true
  local calls
  calls=$(cat "$log")
  if [ "$calls" != "$expected" ]; then
    echo "FAIL: $what: npm got [$calls], expected [$expected]"
    failures=$((failures + 1))
  fi
}

step "no packages yet" "ci --no-audit --no-fund"
step "installed from this lock file" ""
step "installed again" ""
echo '{"lockfileVersion":3,"changed":true}' >"$work/ui/package-lock.json"
step "the lock file changed" "ci --no-audit --no-fund"
step "installed from the changed lock file" ""
rm -rf "$work/ui/node_modules"
step "packages deleted" "ci --no-audit --no-fund"
echo '{"lockfileVersion":3,"offline":true}' >"$work/ui/package-lock.json"
step "an install that fails" "ci --no-audit --no-fund" FAKE_NPM_FAILS=1
step "after the failed install" "ci --no-audit --no-fund"
rm "$work/ui/package-lock.json" && rm -rf "$work/ui/node_modules"
step "no lock file" "install --no-audit --no-fund"
step "no lock file, installed" ""

# hint <what> <expected: a hint or none> [env...]: a failed install names the trust store only when
# npm failed on a certificate.
hint() {
  local what=$1 expected=$2
  shift 2
  rm -rf "$work/ui/node_modules"
  local said
  said=$(env "$@" bash "$script" "$work/ui" 2>&1 >/dev/null || true)
  case "$expected:$said" in
    "a hint:"*"update-ca-certificates"*) ;;
    none:*update-ca-certificates*)
      echo "FAIL: $what: named the certificate store"
      failures=$((failures + 1))
      ;;
    none:*) ;;
    *)
      echo "FAIL: $what: said [$said], expected $expected"
      failures=$((failures + 1))
      ;;
  esac
}
hint "an install refused by a certificate" "a hint" FAKE_NPM_CERT=1
hint "an install that fails otherwise" none FAKE_NPM_FAILS=1

mkdir "$work/no-page"
if ! env FAKE_NPM_FAILS=1 bash "$script" "$work/no-page" >/dev/null 2>&1; then
  echo "FAIL: a folder without a package.json failed"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "npm_packages: all cases passed"
exit "$failures"
