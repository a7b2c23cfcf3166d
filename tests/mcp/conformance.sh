#!/usr/bin/env bash
# Runs one client scenario of the protocol's conformance suite against CLIENT, with the
# Node and the suite pinned in tests/peers. The suite reports success when no check ran
# at all, so the summary is read as well: at least one check passed, none failed, and no
# warnings.
set -u
scenario="$1"
client="$2"
peers="$(cd "$(dirname "${BASH_SOURCE[0]}")/../peers" && pwd)/node_modules"
node="$peers/.bin/node"
suite="$peers/@modelcontextprotocol/conformance/dist/index.js"
if [[ ! -x "$node" || ! -f "$suite" ]]; then
  echo "the conformance suite or its Node is missing: run scripts/setup.sh" >&2
  exit 1
fi
out="$("$node" "$suite" client --command "$client" --scenario "$scenario" --timeout 60000 2>&1)"
status=$?
echo "$out"
summary="$(grep -E '^Passed: [0-9]+/[0-9]+' <<<"$out" | tail -n 1)"
if [[ $status -ne 0 ]]; then
  echo "FAILED: the suite exited with $status" >&2
  exit 1
fi
if ! grep -Eq '^Passed: ([1-9][0-9]*)/\1, 0 failed, 0 warnings' <<<"$summary"; then
  echo "FAILED: not every check passed cleanly: ${summary:-no summary}" >&2
  exit 1
fi
