#!/usr/bin/env bash
# Builds tovi and starts it. On a supported host (ValdrinOS or HalvoraOS) tovi runs as it
# is. Anywhere else it runs in a sandbox: a temporary HOME, and a stand-in `rpm` that
# only this script puts on PATH, so the distribution check passes for this one run.
# The tovi binary itself still refuses unsupported hosts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build-run" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVI_TESTS=OFF >/dev/null
cmake --build "$root/build-run" --target tovi
bin="$root/build-run/apps/tovi/tovi"

supported=false
if command -v rpm >/dev/null 2>&1; then
  for pkg in valdrinos-release halvoraos-release vlinux-release halvoraos-stream-release; do
    if rpm -q "$pkg" >/dev/null 2>&1; then supported=true; break; fi
  done
fi

if $supported; then
  exec "$bin" "$@"
fi

sandbox=$(mktemp -d /tmp/tovi-sandbox.XXXXXX)
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/bin" "$sandbox/home"
cat > "$sandbox/bin/rpm" <<'RPM'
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
echo "SANDBOX: this host is not ValdrinOS or HalvoraOS; starting tovi with HOME=$sandbox/home" >&2
echo "SANDBOX: debug log at $sandbox/tovi-debug.log (removed on exit)" >&2
status=0
HOME="$sandbox/home" PATH="$sandbox/bin:$PATH" "$bin" -log "$sandbox/tovi-debug.log" "$@" || status=$?
exit "$status"
