#!/usr/bin/env bash
# The release preset takes only https endpoints that are not loopback, and its refusal names
# the setting. Usage: release_preset.sh <source-dir>
set -euo pipefail
source=$(cd "${1:?usage: release_preset.sh <source-dir>}" && pwd)
work=$(mktemp -d /tmp/qv-release-preset-XXXXXX)
trap 'rm -rf "$work"' EXIT
good=(-DSERVICE_BASE_URL=https://service.example -DRPC_URL=https://rpc.example
      -DEXPLORER_BASE_URL=https://explorer.example -DPRICE_API_BASE_URL=https://prices.example)
failures=0
# Each case: the setting the refusal must name, then the arguments after the good ones.
check_refused() {
  local setting=$1; shift
  local out
  if out=$(cd "$source" && cmake --preset release -B "$work/refused" "${good[@]}" "$@" 2>&1); then
    echo "FAIL: configured with $*"; failures=$((failures + 1)); return
  fi
  if ! grep -q "$setting is .*a release build needs the deployment's https address" <<<"$(tr -s ' \n' ' ' <<<"$out")"; then
    echo "FAIL: the refusal of $* does not name $setting:"; echo "$out" | grep -A3 'CMake Error'
    failures=$((failures + 1))
  fi
}
check_refused SERVICE_BASE_URL -DSERVICE_BASE_URL=
check_refused SERVICE_BASE_URL -DSERVICE_BASE_URL=http://127.0.0.1:8787
check_refused RPC_URL -DRPC_URL=https://127.0.0.1:8545
check_refused RPC_URL -DRPC_URL=http://rpc.example
check_refused EXPLORER_BASE_URL -DEXPLORER_BASE_URL=https://localhost/explorer
check_refused PRICE_API_BASE_URL -DPRICE_API_BASE_URL=https://[::1]:8787
check_refused PRICE_API_BASE_URL -DPRICE_API_BASE_URL=ftp://prices.example

# Four https endpoints get past the check and into the build's settings.
if ! (cd "$source" && cmake --preset release -B "$work/accepted" "${good[@]}" >"$work/accepted.log" 2>&1); then
  echo "FAIL: the release preset refused four https endpoints:"; grep -A3 'CMake Error' "$work/accepted.log"
  failures=$((failures + 1))
elif ! grep -q 'RPC_URL = "https://rpc.example"' "$work/accepted/generated/config/endpoints.hpp"; then
  echo "FAIL: the endpoints are not the build's settings"; failures=$((failures + 1))
fi
[ "$failures" = 0 ] && echo "release preset: all cases passed"
exit "$failures"
