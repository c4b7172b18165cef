#!/usr/bin/env bash
# Runs scripts/setup.sh with fakes of dpkg-query, apt-get, sudo and id, and only the tools it needs on
# PATH: root installs what is missing with apt-get itself; another user through sudo, the front end
# still non-interactive though sudo hands on none of the caller's environment; a user without sudo is
# told which packages are missing and how to get them, and nothing runs; with nothing missing, apt-get
# is not called.
# Usage: setup_packages_test.sh <setup.sh> <work folder>
set -euo pipefail
script=$1
work=$2
rm -rf "$work"
tree=$work/tree
bin=$work/bin
log=$work/calls.log
mkdir -p "$tree/scripts" "$bin"
cp "$script" "$tree/scripts/setup.sh"
printf '#!/usr/bin/env bash\n' >"$tree/scripts/npm_packages.sh"
: >"$tree/scripts/env.sh"
for tool in bash dirname grep env; do ln -s "$(command -v "$tool")" "$bin/$tool"; done

# FAKE_MISSING names the packages dpkg-query finds missing; FAKE_UID is the caller's user id.
cat >"$bin/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
package=${*: -1}
[[ " $FAKE_MISSING " == *" $package "* ]] && exit 1
printf 'install ok installed'
FAKE
cat >"$bin/id" <<'FAKE'
#!/usr/bin/env bash
echo "$FAKE_UID"
FAKE
cat >"$bin/apt-get" <<FAKE
#!/usr/bin/env bash
echo "apt-get \$* | frontend=\${DEBIAN_FRONTEND:-} \${VIA:-as caller}" >>"$log"
FAKE
# As sudo does by default, the command gets a fresh environment.
cat >"$bin/sudo.fake" <<'FAKE'
#!/usr/bin/env bash
exec env -i PATH="$PATH" VIA="through sudo" "$@"
FAKE
chmod +x "$bin"/{dpkg-query,id,apt-get,sudo.fake}

failures=0
# step <what> <uid> <sudo: yes|no> <missing> <expected exit> <expected calls> [<expected in stderr>]
step() {
  local what=$1 uid=$2 sudo=$3 missing=$4 status=$5 calls=$6 said=${7:-}
  : >"$log"
  rm -f "$bin/sudo"
  [ "$sudo" = no ] || ln -s sudo.fake "$bin/sudo"
  local got=0
  FAKE_UID=$uid FAKE_MISSING=$missing PATH="$bin" bash "$tree/scripts/setup.sh" >/dev/null 2>"$work/stderr" || got=$?
  if [ "$got" != "$status" ]; then
    echo "FAIL: $what: exit $got, expected $status"
    failures=$((failures + 1))
  fi
  if [ "$(cat "$log")" != "$calls" ]; then
    printf 'FAIL: %s: calls\n%s\nexpected\n%s\n' "$what" "$(cat "$log")" "$calls"
    failures=$((failures + 1))
  fi
  if [ -n "$said" ] && ! grep -qF "$said" "$work/stderr"; then
    printf 'FAIL: %s: standard error does not say "%s":\n%s\n' "$what" "$said" "$(cat "$work/stderr")"
    failures=$((failures + 1))
  fi
}

step "root" 0 no "xvfb xdotool" 0 "apt-get update -qq | frontend=noninteractive as caller
apt-get install -y -qq --no-install-recommends xvfb xdotool | frontend=noninteractive as caller"
step "a user with sudo" 1000 yes "xvfb" 0 "apt-get update -qq | frontend=noninteractive through sudo
apt-get install -y -qq --no-install-recommends xvfb | frontend=noninteractive through sudo"
step "a user without sudo" 1000 no "xvfb xdotool" 1 "" \
  "install them as root (apt-get install xvfb xdotool), or install sudo, then run this again"
step "nothing missing" 1000 no "" 0 ""

[ "$failures" -eq 0 ] && echo "setup_packages: missing packages come through apt-get, as root or through sudo, non-interactively"
exit "$failures"
