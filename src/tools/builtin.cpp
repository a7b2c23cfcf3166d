/*
 * Provides the handlers behind read_file, write_file and execute_command. Each factory builds a
 * Tool whose lambda captures the work-directory reference and calls the matching handler in the
 * anonymous namespace. Every handler decodes its parameters with readParams and resolves relative
 * paths against currentDir(wd). execute_command runs the string through sh -c in a detached
 * process, under a context that carries the clamped timeout. When the current CommandScope has a
 * sandbox, the argument list is rewritten to run inside it. RegisterBuiltinTools adds the three
 * tools to a registry in that order.
 */
#include "tools/builtin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "base/process.h"
#include "base/sys.h"
#include "base/text.h"
#include "tools/command_scope.h"
#include "tools/files.h"
#include "tools/log.h"
#include "tools/params.h"

namespace tovi::tools {
namespace {

// The text the model sees for execute_command. Its 30-second default, and the limits in the
// timeout schema below, restate kDefaultCommandTimeout and kMaxCommandTimeout, so changing those
// constants means changing these strings too.
constexpr const char* kCommandDescription =
    "Executes a shell command and returns its output.\n"
    "\n"
    "IMPORTANT: Pass the COMPLETE command as a single string in the \"command\" parameter.\n"
    "Examples:\n"
    "  - {\"command\": \"ls -la\"}\n"
    "  - {\"command\": \"git status\"}\n"
    "  - {\"command\": \"cat /etc/hosts\"}\n"
    "\n"
    "Do NOT split the command and arguments. The command string will be parsed automatically.\n"
    "Commands have a 30-second timeout by default. Use only for quick, non-interactive commands.\n"
    "Commands run without a terminal and with empty input, so anything that asks for a "
    "password or a confirmation fails at once: use non-interactive flags instead.";

// Returns the file's text, at most kReadFileLimit bytes of it. Content that binaryKind recognises
// is replaced by a short note giving its size and kind, and a cut-off read gets a trailing note.
Result<std::string> fileReadHandler(const WorkDirRef& wd, const Params& params) {
  auto dec = readParams(params);
  if (!dec) return dec.error();
  FileReadParams p;
  if (Error err = dec->read("file_path", p.FilePath).error()) return err;

  auto read = readFileBounded(resolvePath(currentDir(wd), p.FilePath), kReadFileLimit);
  if (!read) return wrap("failed to read file", read.error());
  // The binary check comes before the truncation note, so a large binary file yields only the note
  // and never a partial dump.
  if (auto kind = binaryKind(read->data)) {
    return binaryNote("binary file " + p.FilePath, read->size, *kind);
  }
  // When the reader knows how many bytes it left unread, the note gives that count; otherwise it
  // only names the limit, as in "truncated after 1048576 bytes".
  if (read->truncated) {
    read->data +=
        read->remaining > 0
            ? fmt::format("\n[... file truncated: {} more bytes not shown ...]", read->remaining)
            : fmt::format("\n[... file truncated after {} bytes ...]", kReadFileLimit);
  }
  return std::move(read->data);
}

// Replaces the whole file with the given content. The reply echoes the path as the model gave it,
// not the resolved one, and counts bytes, so "héllo" reports 6.
Result<std::string> fileWriteHandler(const WorkDirRef& wd, const Params& params) {
  auto dec = readParams(params);
  if (!dec) return dec.error();
  FileWriteParams p;
  if (Error err = dec->read("file_path", p.FilePath).read("content", p.Content).error()) {
    return err;
  }
  if (Error err = replaceFile(resolvePath(currentDir(wd), p.FilePath), p.Content)) {
    return wrap("failed to write file", err);
  }
  return fmt::format("Successfully wrote {} bytes to {}", p.Content.size(), p.FilePath);
}

// A binary note's size also counts the dropped bytes: 1048576 kept plus 200 dropped reports
// 1048776. The capture keeps the tail, so anything dropped is the earliest output, which is why
// the notice leads.
std::string outputText(const ProcessOutput& out) {
  if (auto kind = binaryKind(out.out)) {
    return binaryNote("binary output", out.out.size() + out.outDropped, *kind);
  }
  if (out.outDropped == 0) return out.out;
  return fmt::format("[... {} bytes of earlier output omitted ...]\n{}", out.outDropped, out.out);
}

// Turns every outcome into text for the model: the captured output on success, or an Error whose
// message carries the output after a timeout, a failed start or an unsuccessful exit.
Result<std::string> commandExecHandler(const WorkDirRef& wd, const Context& ctx,
                                       const Params& params) {
  auto dec = readParams(params);
  if (!dec) return dec.error();
  CommandExecParams p;
  if (Error err = dec->read("command", p.Command)
                      .read("work_dir", p.WorkDir)
                      .read("timeout", p.Timeout)
                      .error()) {
    return err;
  }
  // A requested 0 becomes 30 seconds, and 900 becomes 300.
  int timeout = commandTimeout(p.Timeout);
  Context run = Context::withTimeout(ctx, std::chrono::seconds(timeout));
  // Releases the deadline's resources on every path, like any derived context.
  struct Release {
    Context& c;
    ~Release() { c.cancel(); }
  } release{run};

  // The emptiness check follows the context setup, so the Release guard already covers this early
  // return.
  if (text::trimSpace(p.Command).empty()) return Error("empty command");

  ProcessOptions opts;
  // The whole string goes to sh -c, so pipes, redirections and quoting in it work as typed.
  opts.args = {"sh", "-c", p.Command};
  opts.dir = resolvePath(currentDir(wd), p.WorkDir);
  // Programs that ask $PWD where they are get the same answer as the system gives.
  if (!opts.dir.empty() && opts.dir[0] == '/') opts.extraEnv = {"PWD=" + opts.dir};
  // Stdout and stderr are merged into one stream. Only the last kCommandOutputLimit bytes are
  // kept, so a chatty command cannot grow the reply without bound.
  opts.detached = true;
  opts.combineOutput = true;
  opts.outputLimit = kCommandOutputLimit;
  opts.keepTail = true;
  CommandScope* scope = CommandScope::current();
  // With a sandbox set for the current scope, the argument list is rewritten to launch sh -c
  // inside it, using the same working directory.
  if (scope && !scope->sandbox().empty()) {
    opts.args = sandboxedArgs(scope->sandbox(), opts.dir, opts.args);
  }
  ProcessOutput out;
  Error err = runProcessCapture(run, opts, out);
  // The scope records the exit code only when the capture itself worked and the process exited
  // rather than being ended by a signal.
  if (scope && !err && out.signal == 0) scope->setExitStatus(out.exitCode);
  if (!err && out.success()) return outputText(out);
  // A timeout is reported as such only when this command's own deadline ran out. If the caller's
  // context is already done, the failure falls through to the generic message below.
  if (is(run.err(), errDeadlineExceeded()) && !ctx.done()) {
    logDebug("command timed out after {} seconds", timeout);
    return Error(
        fmt::format("command timeout after {} seconds\nOutput: {}", timeout, outputText(out)));
  }
  // A run that started but exited unsuccessfully has no error yet, so exitError builds one from
  // its exit status.
  if (!err) err = exitError(out);
  return Error(fmt::format("command failed: {}\nOutput: {}", err.message(), outputText(out)));
}

}  // namespace

// Clamps the requested seconds: 0 or -5 give kDefaultCommandTimeout (30), 45 stays 45, and 1000
// gives kMaxCommandTimeout (300).
int commandTimeout(int requested) {
  if (requested < 1) return kDefaultCommandTimeout;
  return std::min(requested, kMaxCommandTimeout);
}

Tool FileReadTool(WorkDirRef workDir) {
  Tool t;
  t.Name = "read_file";
  t.Description =
      "Reads the content of a file at the specified path. Returns the file content as a string.";
  t.Parameters = objectSchema(
      {{"file_path", schemaProperty("string", "The path to the file to read.")}}, {"file_path"});
  // The handler ignores the call's context; a read is bounded only by size.
  t.Handler = [workDir](const Context&, const Params& params) {
    return fileReadHandler(workDir, params);
  };
  return t;
}

Tool FileWriteTool(WorkDirRef workDir) {
  Tool t;
  t.Name = "write_file";
  t.Description =
      "Writes content to a file at the specified path. Creates the file if it doesn't exist, "
      "overwrites it if it does.";
  t.Parameters =
      objectSchema({{"file_path", schemaProperty("string", "The path to the file to write.")},
                    {"content", schemaProperty("string", "The content to write to the file.")}},
                   {"file_path", "content"});
  t.Handler = [workDir](const Context&, const Params& params) {
    return fileWriteHandler(workDir, params);
  };
  return t;
}

Tool CommandExecTool(WorkDirRef workDir) {
  Tool t;
  t.Name = "execute_command";
  t.Description = kCommandDescription;
  t.Parameters = objectSchema(
      {{"command", schemaProperty("string",
                                  "The complete command to execute (e.g., 'ls -la', 'git "
                                  "status'). Include all arguments in this string.")},
       {"work_dir", schemaProperty("string", "Optional. Working directory for command execution.")},
       {"timeout",
        schemaProperty("integer",
                       "Optional. Command timeout in seconds (default: 30, max: 300).")}},
      {"command"});
  t.Handler = [workDir](const Context& ctx, const Params& params) {
    return commandExecHandler(workDir, ctx, params);
  };
  return t;
}

void RegisterBuiltinTools(Registry& registry, WorkDirRef workDir) {
  registry.Register(FileReadTool(workDir));
  registry.Register(FileWriteTool(workDir));
  // The last registration can take workDir by move, because the two before it have already copied
  // it.
  registry.Register(CommandExecTool(std::move(workDir)));
}

}  // namespace tovi::tools
