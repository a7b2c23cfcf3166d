#!/usr/bin/env bash
# Builds the concurrency-heavy tests with ThreadSanitizer and runs them: channels and
# contexts, the confirmation handler and the reasoning loop, the MCP client with its
# transports (including the real npm peers), the streaming chat client, the
# interface's agent request flow and agent session, and the shell's terminal reader.
#   scripts/tsan.sh [BUILD_DIR] [JOBS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build-tsan}
jobs=${2:-2}

# binary (under tests/) and the tests of it that run here
runs=(
  "base/base_test:*"
  "agent/agent_unit_test:*"
  "mcp/mcp_test:*"
  "mcp/mcp_stdio_test:*"
  "mcp/mcp_http_test:*"
  "mcp/mcp_peers_test:*"
  "llm/llm_client_test:*"
  "ui/ui_agent_flow_test:*"
  "ui/ui_test:AgentSessionTest.*"
  "terminal/terminal_pty_test:PtyTest.*"
)

cache=()
if command -v ccache >/dev/null 2>&1; then
  cache=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOVI_SANITIZE=thread -DTOVI_WERROR=ON \
  "${cache[@]}"
targets=()
for r in "${runs[@]}"; do targets+=("$(basename "${r%%:*}")"); done
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
for r in "${runs[@]}"; do
  bin=${r%%:*}
  filter=${r#*:}
  echo "--- $bin ($filter)"
  (cd "$build/tests/$(dirname "$bin")" && timeout 900 "./$(basename "$bin")" --gtest_filter="$filter" --gtest_brief=1)
done
