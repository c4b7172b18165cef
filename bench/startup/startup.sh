#!/usr/bin/env bash
# Start-up figures under Xvfb, the client beside its floor (a bare GTK 3 + WebKitGTK window loading a
# trivial page), alternating run by run, each goes first in every other pair (whichever runs first in a
# pair meets a colder cache): time from exec to the main page loaded (min/median/max) and the
# peak RSS of the process and of its whole process tree (the WebKit helper processes included).
# The client's tray item registers with a tray host on the session bus, as on a desktop (TRAY_HOST=0
# leaves it out: the item then falls back to a status icon that nothing under Xvfb shows, about 3 MB).
# Usage: bench/startup/startup.sh [build folder]   (run it inside `dbus-run-session -- xvfb-run -a`)
set -euo pipefail
build=${1:-build}
client=$build/src/app/velmora
floor=$build/bench/startup/bench_bare_webview
runs=${RUNS:-7}
home=$(mktemp -d)
tray_host=
trap 'rm -rf "$home"; [ -z "$tray_host" ] || kill "$tray_host"' EXIT
if [ "${TRAY_HOST:-1}" != 0 ]; then
  "$build/bench/startup/bench_tray_host" &
  tray_host=$!
fi
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_STATE_HOME=$home/state
export NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 VELMORA_REPORT_PAGE_LOAD=1

peak_kb() { awk '/VmHWM/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
tree_pids() { echo "$1"; for c in $(pgrep -P "$1" || true); do tree_pids "$c"; done; }

# One run of a program: "<ms from exec to page loaded> <peak RSS kB> <tree peak RSS kB>".
measure() {
  local log=$home/run.log start pid loaded total=0
  start=$(date +%s%3N)
  "$1" >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 600); do grep -q "page loaded at" "$log" && break; sleep 0.02; done
  loaded=$(sed -n 's/.*page loaded at \([0-9]*\).*/\1/p' "$log" | head -1)
  sleep 2  # let the page settle before reading the memory peaks
  for p in $(tree_pids "$pid"); do total=$((total + $(peak_kb "$p"))); done
  echo "$((loaded - start)) $(peak_kb "$pid") $total"
  kill -TERM "$pid"; wait "$pid" || true
  rm -rf "$home/data" "$home/config" "$home/state"
}

declare -A ms rss tree
for i in $(seq "$runs"); do
  order="floor client"
  [ $((i % 2)) = 0 ] && order="client floor"
  for who in $order; do
    read -r t r a < <(measure "${!who}")
    ms[$who]+="$t "; rss[$who]+="$r "; tree[$who]+="$a "
  done
done

stats() { printf '%s\n' $1 | sort -n | awk '{v[NR]=$1} END {printf "min %d median %d max %d", v[1], v[int((NR+1)/2)], v[NR]}'; }
median() { printf '%s\n' $1 | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); tray host: ${tray_host:+yes}"
for who in floor client; do
  echo "$who: page loaded after exec (ms): $(stats "${ms[$who]}")"
  awk -v w="$who" -v r="$(median "${rss[$who]}")" -v t="$(median "${tree[$who]}")" \
    'BEGIN {printf "%s: peak RSS (MB), median: %.1f; process tree: %.1f\n", w, r / 1024, t / 1024}'
done
awk -v c="$(median "${ms[client]}")" -v f="$(median "${ms[floor]}")" 'BEGIN {printf "client / floor (median): %.2f\n", c / f}'
