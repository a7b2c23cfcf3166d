#!/usr/bin/env bash
# Installs every Debian package that building, running and testing tovi needs.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang clang-format
  # compiler cache for developers' repeated builds (-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  ccache
  # libFuzzer and the sanitizer runtimes for clang (the fuzz targets)
  libclang-rt-14-dev
  # libraries
  libvterm-dev libcurl4-openssl-dev nlohmann-json3-dev libre2-dev
  libutf8proc-dev libfmt-dev
  # the audit trail: SHA-256 digests and the system journal
  libssl-dev libsystemd-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  # programs used at run time and by the tests
  bash procps less vim-tiny nano python3 ripgrep util-linux
  # the read-only sandbox for auto-approved commands
  bubblewrap
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The real MCP servers the integration tests talk to come from npm, and so do the
# protocol's conformance suite and the Node 22 it needs (pinned in tests/peers, beside
# whatever node runs npm). A node that is already installed (from Debian or elsewhere)
# is used as it is.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if ((${#missing[@]})); then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Exactly the versions in the lock file, and only when they are not installed yet.
peers="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/peers"
stamp="$peers/node_modules/.installed-from-lock"
if ! cmp -s "$peers/package-lock.json" "$stamp" 2>/dev/null; then
  (cd "$peers" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$peers/package-lock.json" "$stamp"
fi
