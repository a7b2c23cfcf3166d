/*
 * Keeps a per-thread chain of CommandScope objects. Each constructor makes itself the current
 * scope and remembers the one it covers; the destructor brings that one back, so scopes on a
 * thread must end in reverse order of opening. sandboxedArgs builds a bwrap command line around a
 * command, and probeSandbox runs `true` under it once, with a ten-second limit, to report either
 * the working bwrap or a one-line reason why not.
 */
#include "tools/command_scope.h"

#include <cstdlib>

#include "base/context.h"
#include "base/process.h"
#include "base/sys.h"
#include "base/text.h"

namespace tovi::tools {

namespace {

thread_local CommandScope* currentScope = nullptr;

bool under(const std::string& path, const std::string& dir) {
  // Matching dir plus a slash means "/tmp" and "/tmp/x" count as under "/tmp", but "/tmpfoo" does
  // not.
  return path == dir || path.rfind(dir + "/", 0) == 0;
}

}  // namespace

CommandScope::CommandScope(std::string sandbox)
    : sandbox_(std::move(sandbox)), outer_(currentScope) {
  // Being thread_local, this affects only scopes opened on this thread.
  currentScope = this;
}

CommandScope::~CommandScope() {
  currentScope = outer_;
}

CommandScope* CommandScope::current() {
  return currentScope;
}

std::vector<std::string> sandboxedArgs(const std::string& bwrap, const std::string& dir,
                                       const std::vector<std::string>& args) {
  std::vector<std::string> out = {
      bwrap,   "--ro-bind", "/",      "/",     "--tmpfs",          "/tmp",
      "--dev", "/dev",      "--proc", "/proc", "--die-with-parent"};
  // An empty or relative dir adds neither a bind nor --chdir.
  if (!dir.empty() && dir[0] == '/') {
    // The --tmpfs /tmp above hides the real /tmp, so a working directory there is bound back in
    // read-only; it comes after the tmpfs so that it lands on top of it.
    if (under(dir, "/tmp")) out.insert(out.end(), {"--ro-bind", dir, dir});
    out.insert(out.end(), {"--chdir", dir});
  }
  out.push_back("--");
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

SandboxProbe probeSandbox() {
  const char* path = std::getenv("PATH");
  auto bwrap = sys::lookPath("bwrap", path ? path : "");
  if (!bwrap) return {"", "bwrap is not installed (Debian package bubblewrap)"};
  ProcessOptions opts;
  // An empty dir keeps the probe to the bare sandbox setup, with no bind or chdir.
  opts.args = sandboxedArgs(*bwrap, "", {"true"});
  opts.combineOutput = true;
  Context ctx = Context::withTimeout(Context::background(), std::chrono::seconds(10));
  auto r = runProcess(ctx, opts);
  ctx.cancel();
  if (!r.ok()) return {"", "bwrap cannot start: " + r.error().message()};
  if (!r->success()) {
    std::string why = text::trimSpace(r->out);
    // Only the first line of bwrap's combined output is kept, so that why stays a single line.
    if (auto nl = why.find('\n'); nl != std::string::npos) why.resize(nl);
    return {"", "bwrap cannot run here" + (why.empty() ? std::string() : ": " + why)};
  }
  return {*bwrap, ""};
}

}  // namespace tovi::tools
