#!/usr/bin/env bash
# Start-up figures of the client under Xvfb: time from exec to the main page loaded (median of 5), peak
# RSS of the client process and of its whole process tree (the WebKit helper processes included).
# Usage: bench/startup/startup.sh [path/to/velmora]   (run it inside `dbus-run-session -- xvfb-run -a`)
set -euo pipefail
bin=${1:-build/src/app/velmora}
runs=5
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_STATE_HOME=$home/state
export NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 VELMORA_REPORT_PAGE_LOAD=1

peak_kb() { awk '/VmHWM/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
tree_pids() { echo "$1"; for c in $(pgrep -P "$1" || true); do tree_pids "$c"; done; }

times=(); client_rss=(); tree_rss=()
for i in $(seq "$runs"); do
  log=$home/run$i.log
  start=$(date +%s%3N)
  "$bin" >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 300); do grep -q "page loaded at" "$log" && break; sleep 0.05; done
  loaded=$(sed -n 's/.*page loaded at \([0-9]*\).*/\1/p' "$log" | head -1)
  sleep 2  # let the page settle before reading the memory peaks
  total=0
  for p in $(tree_pids "$pid"); do total=$((total + $(peak_kb "$p"))); done
  client_rss+=("$(peak_kb "$pid")"); tree_rss+=("$total")
  times+=("$((loaded - start))")
  kill -TERM "$pid"; wait "$pid" || true
  rm -rf "$home/data" "$home/config" "$home/state"
done

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
echo "page loaded after exec (ms), runs: ${times[*]}"
echo "page loaded after exec (ms), median: $(median "${times[@]}")"
echo "client peak RSS (MB), median: $(( $(median "${client_rss[@]}") / 1024 ))"
echo "process tree peak RSS (MB), median: $(( $(median "${tree_rss[@]}") / 1024 ))"
