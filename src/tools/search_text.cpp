/*
 * Runs ripgrep for the search_text tool. The handler decodes the parameters, builds ripgrep's
 * arguments and plans the search roots and exclusions so that kernel pseudo file systems below the
 * path are skipped. It then streams ripgrep's JSON output into match records and formats them
 * grouped by file. runRipgrep reads stdout and stderr together with poll, parses only complete
 * lines, and kills ripgrep once kMaxRipgrepMatches matches are held. A cancellation callback may
 * also kill it, and a mutex shared with the reaping loop keeps the two apart. The exit status then
 * decides between a no-match message, an error carrying ripgrep's stderr, or partial results.
 */
#include "tools/search_text.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/json.h"
#include "base/process.h"
#include "base/sys.h"
#include "tools/log.h"
#include "tools/params.h"

namespace tovi::tools {
namespace {

constexpr const char* kNotInstalled =
    "ripgrep (rg) not found in PATH. Please install ripgrep: "
    "https://github.com/BurntSushi/ripgrep#installation";
// Ripgrep's complaints are kept only up to this size; the first lines say what matters.
constexpr size_t kStderrLimit = 64 * 1024;

// Everything one ripgrep run leaves behind: the parsed matches, at most kStderrLimit bytes of
// stderr, and the exit code or signal reported when the child was reaped.
struct RipgrepRun {
  std::vector<RipGrepMatch> matches;
  std::string stderrText;
  bool limited = false;  // we stopped reading at the match limit and ended ripgrep
  // Filled by tryWait once the child has been reaped; a run stopped at the limit ends with the
  // SIGKILL sent here.
  int exitCode = 0;
  int signal = 0;
};

// Reads ripgrep's output as it comes, so that memory stays bounded by the match limit
// rather than by the size of the tree being searched.
Error runRipgrep(const Context& ctx, const std::vector<std::string>& args, const std::string& dir,
                 RipgrepRun& run) {
  ProcessOptions opts;
  opts.args = args;
  opts.dir = dir;
  // Both stdout and stderr must be piped, since their descriptors are polled and read below.
  auto started = Process::start(opts, Process::Pipes{false, true, true});
  if (!started) return started.error();
  auto& proc = **started;

  // killMu orders the cancellation callback against reaping; ended turns true only once the child
  // is reaped, after which the callback must not signal its process id.
  std::mutex killMu;
  bool ended = false;
  ScopedCallback killer(ctx, [&] {
    std::lock_guard lock(killMu);
    if (!ended) proc.kill(SIGKILL);
  });

  // Index 0 is stdout and 1 is stderr; open tracks which streams are still readable, and the loop
  // runs until both reach end of file or fail.
  int fds[2] = {proc.stdoutFd(), proc.stderrFd()};
  bool open[2] = {true, true};
  std::string pending;
  char buf[65536];
  while (open[0] || open[1]) {
    pollfd pfds[2];
    nfds_t n = 0;
    for (int i = 0; i < 2; ++i) {
      // Only still-open descriptors are polled, so n is 1 or 2 and pfds is packed from the front;
      // isOut below recovers which stream a slot is.
      if (open[i]) pfds[n++] = {fds[i], POLLIN, 0};
    }
    // No timeout: the loop waits until ripgrep writes or closes a pipe. A poll failure other than
    // EINTR abandons reading and goes straight to reaping.
    if (::poll(pfds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t k = 0; k < n; ++k) {
      // POLLHUP and POLLERR are served by a read as well, which then returns 0 or -1 and marks the
      // stream closed.
      if (!(pfds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      bool isOut = pfds[k].fd == fds[0];
      ssize_t got = ::read(pfds[k].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        open[isOut ? 0 : 1] = false;
        continue;
      }
      if (!isOut) {
        // room is what is left under kStderrLimit. Extra stderr is still read, so ripgrep never
        // blocks on a full pipe, but it is dropped: with 65,000 bytes held and 4,000 read, 536 are
        // kept.
        size_t room = kStderrLimit - std::min(kStderrLimit, run.stderrText.size());
        run.stderrText.append(buf, std::min(room, static_cast<size_t>(got)));
        continue;
      }
      // Past the limit stdout is drained and discarded until the killed process closes it.
      if (run.limited) continue;
      pending.append(buf, static_cast<size_t>(got));
      // Only complete lines are parsed; the tail after the last newline waits in pending for the
      // next read, since one JSON record can span two reads.
      size_t lastNewline = pending.rfind('\n');
      if (lastNewline == std::string::npos) continue;
      parseRipgrepJSON(std::string_view(pending).substr(0, lastNewline + 1), run.matches);
      pending.erase(0, lastNewline + 1);
      // One chunk can push the count past the limit, so the extra matches are cut off; the kill is
      // taken under killMu so it cannot land after the child was reaped.
      if (run.matches.size() >= kMaxRipgrepMatches) {
        run.limited = true;
        run.matches.resize(kMaxRipgrepMatches);
        std::lock_guard lock(killMu);
        proc.kill(SIGKILL);
      }
    }
  }
  // Output that ended without a final newline is parsed once the pipes close, and the limit is
  // checked again for it.
  if (!run.limited) parseRipgrepJSON(pending, run.matches);
  if (!run.limited && run.matches.size() >= kMaxRipgrepMatches) {
    run.limited = true;
    run.matches.resize(kMaxRipgrepMatches);
  }
  // Reaped under the lock, so the cancellation callback never signals a reaped process
  // id; polled, since the callback must not wait on the child.
  for (;;) {
    {
      std::lock_guard lock(killMu);
      if (proc.tryWait(&run.exitCode, &run.signal)) {
        ended = true;
        break;
      }
    }
    // The sleep happens outside the lock, so the cancellation callback can take it between two
    // tries.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A cancelled context wins over any exit status, including the SIGKILL the callback sent.
  if (ctx.done()) return ctx.err();
  return Error();
}

// Mount points of the kernel's pseudo file systems, from our mount table.
std::vector<std::string> pseudoMounts() {
  // File system types whose mount points are excluded from searches.
  static const std::set<std::string, std::less<>> kTypes = {
      "proc",    "sysfs",      "devpts", "debugfs",  "tracefs",  "securityfs",  "cgroup",
      "cgroup2", "bpf",        "configfs", "pstore", "efivarfs", "fusectl",     "mqueue",
      "autofs",  "binfmt_misc", "devtmpfs"};
  // These four are listed even when the mount table cannot be read; duplicates from the table are
  // removed by planSearch.
  std::vector<std::string> out = {"/proc", "/sys", "/dev", "/run"};
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string field, mountPoint;
    // The fifth field of a mountinfo line is the mount point; the optional fields after it run up
    // to a lone "-", and the file system type follows that.
    for (int i = 0; i < 5 && fields >> field; ++i) mountPoint = field;
    while (fields >> field && field != "-") {
    }
    std::string type;
    // Lines with no type field or a type outside kTypes are skipped.
    if (!(fields >> type) || !kTypes.count(type)) continue;
    // Spaces and the like are written as octal escapes ("\040").
    std::string path;
    for (size_t i = 0; i < mountPoint.size(); ++i) {
      // A backslash starts a three-digit octal code, so "\040" decodes to a space and i then skips
      // its three digits.
      if (mountPoint[i] == '\\' && i + 3 < mountPoint.size()) {
        path += static_cast<char>(std::strtol(mountPoint.substr(i + 1, 3).c_str(), nullptr, 8));
        i += 3;
      } else {
        path += mountPoint[i];
      }
    }
    out.push_back(path);
  }
  return out;
}

// True when path is dir or lies below it, comparing whole components: "/procx" is not within
// "/proc". Every absolute path is within "/".
bool within(std::string_view path, std::string_view dir) {
  if (dir == "/") return !path.empty() && path[0] == '/';
  return path == dir || (path.size() > dir.size() && path.substr(0, dir.size()) == dir &&
                         path[dir.size()] == '/');
}

// Backslash-escapes the glob metacharacters so that a mount point is matched literally inside a
// ripgrep glob.
std::string escapeGlob(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view("\\*?[]{}!").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// The default plan passes the path as written, runs in cwd and excludes nothing; it is kept when
// the path cannot be resolved, lies inside a pseudo mount, or has none below it.
SearchPlan planSearch(const std::string& path, const std::string& cwd) {
  SearchPlan plan{{path}, cwd, {}};
  std::string resolved = resolvePath(cwd, path);
  char* real = ::realpath(resolved.c_str(), nullptr);
  // realpath fails for a path that does not exist; such a path keeps the default plan.
  if (!real) return plan;
  std::string root = real;
  std::free(real);
  std::vector<std::string> excluded;
  for (const auto& m : pseudoMounts()) {
    // Asked for by name, a pseudo file system is searched as asked.
    if (within(root, m)) return plan;
    // A mount equal to root already returned above; only deeper ones are excluded. Root "/" with
    // "/proc" and "/sys" mounted gives the globs "!/proc" and "!/sys".
    if (within(m, root) && m != root) excluded.push_back(m);
  }
  if (excluded.empty()) return plan;
  // Ripgrep anchors a glob that starts with "/" at its own working directory and matches
  // it against the paths as it names them; running from "/" over the real path makes
  // both sides the same whatever symbolic links or relative names the path had.
  plan.roots = {root};
  plan.dir = "/";
  std::sort(excluded.begin(), excluded.end());
  excluded.erase(std::unique(excluded.begin(), excluded.end()), excluded.end());
  // The leading "/" stays unescaped as the anchor; only the rest of the mount point is escaped.
  for (const auto& m : excluded) plan.globs.push_back("!/" + escapeGlob(m.substr(1)));
  return plan;
}

namespace {

Result<std::string> ripgrepHandler(const WorkDirRef& wd, const Context& ctx,
                                   const Params& params) {
  auto dec = readParams(params);
  if (!dec) return dec.error();
  RipGrepToolParams p;
  if (Error err = dec->read("pattern", p.Pattern)
                      .read("dir_path", p.DirPath)
                      .read("include", p.Include)
                      .read("case_sensitive", p.CaseSensitive)
                      .read("fixed_strings", p.FixedStrings)
                      .read("context", p.Context)
                      .read("after", p.After)
                      .read("before", p.Before)
                      .read("no_ignore", p.NoIgnore)
                      .error()) {
    return err;
  }
  // An empty dir_path searches ".", and this same text is what the result messages name.
  std::string path = p.DirPath.empty() ? "." : p.DirPath;
  std::vector<std::string> args = buildRipgrepArgs(p, path);

  const char* pathEnv = std::getenv("PATH");
  auto rg = sys::lookPath("rg", pathEnv ? pathEnv : "");
  if (!rg) return Error(kNotInstalled);
  // The program found on PATH becomes the first argument.
  args.insert(args.begin(), *rg);
  SearchPlan plan = planSearch(path, currentDir(wd));
  // buildRipgrepArgs always ends with the search path; it is dropped here so the plan's roots can
  // take its place, after the exclusion globs.
  args.pop_back();
  for (const auto& g : plan.globs) args.insert(args.end(), {"--glob", g});
  args.insert(args.end(), plan.roots.begin(), plan.roots.end());

  RipgrepRun run;
  // Ripgrep runs in plan.dir, which is "/" when exclusions were planned, so their anchored globs
  // match.
  Error err = runRipgrep(ctx, args, plan.dir, run);
  // A failed or cancelled run skips the status checks, and so does one stopped at the limit, whose
  // SIGKILL status is expected rather than an error.
  if (!err && !run.limited) {
    // Ripgrep exits with status 1 and no signal when nothing matched.
    if (run.exitCode == 1 && run.signal == 0) {
      return fmt::format("No matches found for pattern \"{}\" in {}", p.Pattern, path);
    }
    if (run.exitCode != 0 || run.signal != 0) {
      ProcessOutput status;
      status.exitCode = run.exitCode;
      status.signal = run.signal;
      err = exitError(status);
      // Exit status 2 means some files could not be searched; matches found elsewhere
      // are still worth returning.
      if (run.exitCode == 2 && !run.matches.empty()) {
        logDebug("ripgrep exited with status 2 after {} matches", run.matches.size());
        return formatRipgrepResults(run.matches, p.Pattern, path, false) +
               "\nNote: some files could not be searched (ripgrep reported errors).";
      }
    }
  }
  if (err) {
    // Start failures, cancellation and nonzero exits all end here, with whatever stderr ripgrep
    // wrote.
    return Error(fmt::format("ripgrep failed: {}\nStderr: {}", err.message(), run.stderrText));
  }
  return formatRipgrepResults(run.matches, p.Pattern, path, run.limited);
}

}  // namespace

// The result always ends with "--threads 4" and then the path, which ripgrepHandler relies on when
// it removes the last element. Counts of zero or less add no context flag; the user's include glob
// comes before the default exclusions, which are only added while ignore files are honoured.
std::vector<std::string> buildRipgrepArgs(const RipGrepToolParams& p, const std::string& path) {
  std::vector<std::string> args = {"--json"};
  if (!p.CaseSensitive) args.push_back("--ignore-case");
  args.push_back(p.FixedStrings ? "--fixed-strings" : "--regexp");
  args.push_back(p.Pattern);
  if (p.Context > 0) args.insert(args.end(), {"--context", std::to_string(p.Context)});
  if (p.After > 0) args.insert(args.end(), {"--after-context", std::to_string(p.After)});
  if (p.Before > 0) args.insert(args.end(), {"--before-context", std::to_string(p.Before)});
  if (p.NoIgnore) args.push_back("--no-ignore");
  if (!p.Include.empty()) args.insert(args.end(), {"--glob", p.Include});
  if (!p.NoIgnore) {
    for (const char* g : {"!node_modules/**", "!.git/**", "!vendor/**", "!dist/**", "!build/**",
                          "!*.log", "!*.tmp"}) {
      args.insert(args.end(), {"--glob", g});
    }
  }
  args.insert(args.end(), {"--threads", "4", path});
  return args;
}

// Each line is first tested for the text "type":"match" so that other records skip the JSON parse;
// the parsed type is then checked in full.
void parseRipgrepJSON(std::string_view output, std::vector<RipGrepMatch>& out) {
  while (!output.empty()) {
    size_t nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    // A final line without a newline is consumed whole.
    output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);
    if (line.empty() || line.find("\"type\":\"match\"") == std::string_view::npos) continue;
    auto rec = json::parse(line);
    if (!rec || !rec->is_object() || rec->value("type", json::Json()) != "match") continue;
    const json::Json& data = (*rec)["data"];
    if (!data.is_object()) continue;
    RipGrepMatch m;
    // The path and the line arrive as objects with a "text" field; a missing object or a
    // non-string text gives an empty string.
    auto text = [](const json::Json& obj, const char* key) {
      auto it = obj.find(key);
      if (it == obj.end() || !it->is_object()) return std::string();
      auto t = it->find("text");
      return t != it->end() && t->is_string() ? t->get<std::string>() : std::string();
    };
    m.FilePath = text(data, "path");
    m.Line = text(data, "lines");
    while (!m.Line.empty() && (m.Line.back() == '\n' || m.Line.back() == '\r')) m.Line.pop_back();
    auto ln = data.find("line_number");
    // LineNumber stays 0 when the record has no integer line number.
    if (ln != data.end() && ln->is_number_integer()) m.LineNumber = ln->get<int>();
    out.push_back(std::move(m));
  }
}

// The header counts matches, e.g. "Found 1 match for pattern "x" in src". Grouping by std::map
// sorts files by path while matches within a file keep ripgrep's order; the pointers into matches
// live only for this call.
std::string formatRipgrepResults(const std::vector<RipGrepMatch>& matches,
                                 const std::string& pattern, const std::string& path,
                                 bool limited) {
  if (matches.empty()) {
    return fmt::format("No matches found for pattern \"{}\" in {}", pattern, path);
  }
  std::string out = fmt::format("Found {} {} for pattern \"{}\" in {}", matches.size(),
                                matches.size() == 1 ? "match" : "matches", pattern, path);
  if (limited) {
    out += fmt::format(" (results limited to {} matches for performance)", kMaxRipgrepMatches);
  }
  out += ":\n---\n";
  std::map<std::string, std::vector<const RipGrepMatch*>> byFile;
  for (const auto& m : matches) byFile[m.FilePath].push_back(&m);
  for (const auto& [file, group] : byFile) {
    out += fmt::format("File: {}\n", file);
    for (const RipGrepMatch* m : group) out += fmt::format("L{}: {}\n", m->LineNumber, m->Line);
    out += "---\n";
  }
  return out;
}

Tool RipGrepTool(WorkDirRef workDir) {
  Tool t;
  t.Name = "search_text";
  t.Description =
      "FAST, optimized text search powered by ripgrep. Searches for patterns in file contents "
      "with regex support. PREFERRED over standard grep for better performance and automatic "
      "output limiting (max 20k matches).";
  t.Parameters = objectSchema(
      {{"pattern", schemaProperty("string",
                                  "The pattern to search for. By default, treated as a "
                                  "Rust-flavored regular expression. Use '\\b' for precise symbol "
                                  "matching (e.g., '\\bMatchMe\\b').")},
       {"dir_path",
        schemaProperty("string",
                       "Directory or file to search. Directories are searched recursively. "
                       "Relative paths are resolved against current working directory. Defaults "
                       "to current directory ('.') if omitted.")},
       {"include", schemaProperty("string",
                                  "Glob pattern to filter files (e.g., '*.ts', 'src/**'). "
                                  "Recommended for large repositories to reduce noise.")},
       {"case_sensitive", schemaProperty("boolean",
                                         "If true, search is case-sensitive. Defaults to false "
                                         "(ignore case) if omitted.")},
       {"fixed_strings", schemaProperty("boolean",
                                        "If true, treats the pattern as a literal string instead "
                                        "of a regular expression. Defaults to false.")},
       {"context", schemaProperty("integer",
                                  "Show this many lines of context around each match (equivalent "
                                  "to grep -C). Defaults to 0 if omitted.")},
       {"after", schemaProperty("integer",
                                "Show this many lines after each match (equivalent to grep -A). "
                                "Defaults to 0 if omitted.")},
       {"before", schemaProperty("integer",
                                 "Show this many lines before each match (equivalent to grep "
                                 "-B). Defaults to 0 if omitted.")},
       {"no_ignore", schemaProperty("boolean",
                                    "If true, searches all files including those usually ignored "
                                    "(like in .gitignore, build/, dist/). Defaults to false.")}},
      {"pattern"});
  // The handler copies workDir and hands it to ripgrepHandler on each call.
  t.Handler = [workDir](const Context& ctx, const Params& params) {
    return ripgrepHandler(workDir, ctx, params);
  };
  return t;
}

}  // namespace tovi::tools
