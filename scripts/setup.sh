#!/usr/bin/env bash
# Installs the Debian packages tovi needs, idempotently (apt-get skips what is installed).
#
#   bash scripts/setup.sh        everything: building, running, testing, fuzzing,
#                                benchmarks, and the npm test peers (scripts/test.sh)
#   bash scripts/setup.sh run    only what building and running tovi and the demo need
#                                (scripts/run.sh): no test libraries, no Node, no npm
set -euo pipefail
mode=${1:-all}
case $mode in
  all | run) ;;
  *)
    echo "usage: $0 [run]" >&2
    exit 2
    ;;
esac

run_packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # libraries (cpp-httplib: the demo sandbox's scripted model server)
  libvterm-dev libcurl4-openssl-dev nlohmann-json3-dev libre2-dev
  libutf8proc-dev libfmt-dev libcpp-httplib-dev
  # the audit trail: SHA-256 digests and the system journal
  libssl-dev libsystemd-dev
  # programs used at run time (the shell, search_text's rg, the process table, the
  # read-only sandbox for auto-approved commands)
  bash procps ripgrep util-linux bubblewrap
)
test_packages=(
  # clang builds and formatting
  clang clang-format
  # compiler cache for developers' repeated builds (-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  ccache
  # libFuzzer and the sanitizer runtimes for clang (the fuzz targets)
  libclang-rt-14-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # programs the full-screen and REPL tests drive
  less vim-tiny nano python3
)

packages=("${run_packages[@]}")
if [[ $mode == all ]]; then packages+=("${test_packages[@]}"); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The real MCP servers the integration tests talk to come from npm, and so do the
# protocol's conformance suite and the Node 22 it needs (pinned in tests/peers, beside
# whatever node runs npm). A node that is already installed (from Debian or elsewhere)
# is used as it is. Running tovi needs none of it.
if [[ $mode == all ]]; then
  if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
  if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi
fi

if ((${#missing[@]})); then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [[ $mode == all ]]; then
  # Exactly the versions in the lock file, and only when they are not installed yet.
  peers="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/peers"
  stamp="$peers/node_modules/.installed-from-lock"
  if ! cmp -s "$peers/package-lock.json" "$stamp" 2>/dev/null; then
    (cd "$peers" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$peers/package-lock.json" "$stamp"
  fi
fi
