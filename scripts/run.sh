#!/usr/bin/env bash
# Installs what is missing, builds tovi and starts it.
#
#   bash scripts/run.sh [tovi options, e.g. -config PATH]
#
# On a supported host (ValdrinOS or HalvoraOS) tovi runs as it is. Anywhere else it runs
# in a DEMO SANDBOX: a temporary HOME and configuration, a stand-in `rpm` that only this
# script puts on PATH (so the distribution check passes for this one run; the tovi binary
# itself still refuses unsupported hosts), and tovi-demo-model, a scripted
# chat-completions server built with the project, so the agent works without any key.
#
# Environment:
#   TOVI_CONFIG=PATH          a real agent configuration (the same as -config PATH); the
#                             sandbox then uses it instead of the scripted server
#   TOVI_BIN=PATH             run this tovi instead of building one
#   TOVI_DEMO_MODEL_BIN=PATH  run this demo model server instead of building one
#   CMAKE_BUILD_PARALLEL_LEVEL=N  compile jobs (default: one per 1.5 GB of memory, at
#                             most one per core)
# With both binaries given, nothing is installed or built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

tovi_bin=${TOVI_BIN:-}
model_bin=${TOVI_DEMO_MODEL_BIN:-}
if [[ -z $tovi_bin || -z $model_bin ]]; then
  # Only what building and running need: the test peers and libraries are test.sh's.
  bash "$root/scripts/setup.sh" run
  cmake -S "$root" -B "$root/build-run" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVI_TESTS=OFF >/dev/null
  cmake --build "$root/build-run" -j "$(bash "$root/scripts/build_jobs.sh")" \
    --target tovi tovi-demo-model
  tovi_bin=${tovi_bin:-$root/build-run/apps/tovi/tovi}
  model_bin=${model_bin:-$root/build-run/apps/tovi-demo-model/tovi-demo-model}
fi

# A configuration named on the command line wins over TOVI_CONFIG (tovi takes the last
# -config it is given, and the user's arguments come last).
user_config=false
for arg in "$@"; do
  case $arg in -config | --config | -config=* | --config=*) user_config=true ;; esac
done
config_args=()
if ! $user_config && [[ -n ${TOVI_CONFIG:-} ]]; then
  if [[ ! -r $TOVI_CONFIG ]]; then
    echo "run.sh: TOVI_CONFIG names $TOVI_CONFIG, which cannot be read" >&2
    exit 2
  fi
  config_args=(-config "$TOVI_CONFIG")
  user_config=true
fi

supported=false
if command -v rpm >/dev/null 2>&1; then
  for pkg in valdrinos-release halvoraos-release vlinux-release halvoraos-stream-release; do
    if rpm -q "$pkg" >/dev/null 2>&1; then supported=true; break; fi
  done
fi

if $supported; then
  exec "$tovi_bin" "${config_args[@]}" "$@"
fi

sandbox=$(mktemp -d /tmp/tovi-sandbox.XXXXXX)
model_pid=""
cleanup() {
  if [[ -n $model_pid ]]; then
    kill "$model_pid" 2>/dev/null || true
    wait "$model_pid" 2>/dev/null || true
  fi
  rm -rf "$sandbox"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$sandbox/bin" "$sandbox/home"
cat >"$sandbox/bin/rpm" <<'RPM'
#!/bin/sh
# Sandbox stand-in: claims the first supported release package and nothing else.
if [ "$1" = "-q" ] && [ "$2" = "valdrinos-release" ]; then
  echo "valdrinos-release-sandbox"
  exit 0
fi
echo "package $2 is not installed"
exit 1
RPM
chmod +x "$sandbox/bin/rpm"
log="$sandbox/tovi-debug.log"

if ! $user_config; then
  # The scripted model lives as long as this script: it is stopped on exit, and it stops
  # by itself when this script disappears without cleaning up.
  "$model_bin" --port-file "$sandbox/model.port" --parent $$ >"$sandbox/model.log" 2>&1 &
  model_pid=$!
  for _ in $(seq 100); do
    [[ -s $sandbox/model.port ]] && break
    if ! kill -0 "$model_pid" 2>/dev/null; then
      echo "run.sh: the demo model server did not start:" >&2
      cat "$sandbox/model.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  if [[ ! -s $sandbox/model.port ]]; then
    echo "run.sh: the demo model server did not report its port" >&2
    exit 1
  fi
  port=$(<"$sandbox/model.port")
  # A placeholder key: the scripted server checks none, and no real secret is stored.
  (
    umask 077
    cat >"$sandbox/config.json" <<JSON
{
  "active_provider": "demo-sandbox",
  "providers": {
    "demo-sandbox": {
      "api_key": "sandbox-placeholder-not-a-secret",
      "base_url": "http://127.0.0.1:$port/v1",
      "model": "scripted-demo-model",
      "support_tool_call": true
    }
  },
  "max_react_steps": 10,
  "agent_log_level": "debug"
}
JSON
  )
  config_args=(-config "$sandbox/config.json")
  echo "SANDBOX: scripted demo model (no AI, no key) at http://127.0.0.1:$port/v1;" \
    "try: # how full is my disk?" >&2
fi

echo "SANDBOX: this host is not ValdrinOS or HalvoraOS; starting tovi with HOME=$sandbox/home" >&2
echo "SANDBOX: debug log at $log (removed on exit)" >&2
status=0
HOME="$sandbox/home" XDG_DATA_HOME="$sandbox/home/.local/share" PATH="$sandbox/bin:$PATH" \
  "$tovi_bin" "${config_args[@]}" -log "$log" "$@" || status=$?
exit "$status"
