#!/usr/bin/env bash
# Start-up of the real program under Xvfb: the time from process entry to the page's first
# view call ("ready", made by the page's own script), and the wall time from exec to exit,
# as medians over RUNS runs (default 7); then the asset table's stored and served sizes.
# Usage: bench/startup.sh <build-dir>   (the build must include quorvant-desktop-startup-probe)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: bench/startup.sh <build-dir>}" && pwd)
probe="$build/src/main/quorvant-desktop-startup-probe"
sizes="$build/src/assets/quorvant_ui_assets.sizes.tsv"
runs=${RUNS:-7}
if [ ! -x "$probe" ]; then
  echo "bench/startup.sh: $probe is missing; build the target quorvant-desktop-startup-probe" >&2
  exit 1
fi

measure() {
  # One warm-up run fills the caches of the web engine and the file system.
  timeout 60 "$probe" >/dev/null 2>&1 || true
  for _ in $(seq 1 "$runs"); do
    local start end line
    start=$(date +%s%N)
    line=$(timeout 60 "$probe" 2>/dev/null | grep '^first-view-call-us ' || true)
    end=$(date +%s%N)
    echo "${line#first-view-call-us } $(( (end - start) / 1000 ))"
  done
}
export -f measure
export probe runs
results=$("$here/tests/host/with-xvfb.sh" "$here/tests/host/with-keyring.sh" bash -c measure)

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) { print "n/a"; exit } m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f", m / 1000 }'; }
first=$(echo "$results" | awk '$1 ~ /^[0-9]+$/ { print $1 }' | median)
wall=$(echo "$results" | awk '{ print $NF }' | median)
echo "start-up (median of $runs runs under Xvfb, load average $(cut -d' ' -f1 /proc/loadavg)):"
echo "  process entry -> page script's first view call: ${first} ms (target < 400 ms)"
echo "  exec -> exit (includes window teardown):          ${wall} ms"
if [ -f "$sizes" ]; then
  echo "asset table (bytes):"
  column -t -s $'\t' "$sizes" | sed 's/^/  /'
fi
