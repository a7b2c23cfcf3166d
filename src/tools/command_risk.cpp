// Judges a shell command line by what each of its simple commands does, looking through
// wrappers (sudo, env, xargs, sh -c, ...) to the command that really runs.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "tools/risk_rules.h"
#include "tools/shell_parse.h"

namespace tovi::tools::risk {
namespace {

using shell::Command;
using shell::Pipeline;
using shell::Script;
using shell::Word;
using shell::WordPart;

// Command strings inside command strings (sh -c "bash -c '...'") followed this deep.
constexpr int kMaxStringDepth = 8;
// At most this many bytes of a command part are quoted in a finding; shown() cuts longer text to
// this length.
constexpr size_t kMaxPartShown = 120;
// Variable values remembered from assignments; each nested command string copies them.
constexpr size_t kMaxVariables = 256;

constexpr RiskLevel None = RiskLevel::None;
constexpr RiskLevel Low = RiskLevel::Low;
constexpr RiskLevel Medium = RiskLevel::Medium;
constexpr RiskLevel High = RiskLevel::High;
constexpr RiskLevel Critical = RiskLevel::Critical;

// The finding text used wherever the code to run cannot be known before running it: an unset
// variable as the program, a process substitution, or nesting too deep to follow.
const char* const kCannotTell = "Cannot tell what this runs";

// substr clamps to the string's length, so a prefix longer than s simply fails to match.
bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Upper-cases ASCII byte by byte. The cast to unsigned char keeps bytes above 127 from reaching
// toupper as negative values.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// True only for a non-empty run of decimal digits, so "-1" and "" are not numbers.
bool isNumber(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

bool oneOf(const std::string& s, std::initializer_list<const char*> set) {
  return std::any_of(set.begin(), set.end(), [&](const char* x) { return s == x; });
}

// Turns a command part into a one-line quote for a finding. Line breaks and tabs become spaces,
// and text longer than kMaxPartShown bytes is cut to that length and ends in an ellipsis. Taking
// one byte more than the limit is what tells a 121-byte part, which is cut, from a 120-byte one,
// which is kept whole.
std::string shown(std::string_view text) {
  std::string s(text.substr(0, kMaxPartShown + 1));
  for (char& c : s) {
    if (c == '\n' || c == '\t' || c == '\r') c = ' ';
  }
  if (s.size() > kMaxPartShown) {
    size_t cut = kMaxPartShown;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s = s.substr(0, cut) + "…";
  }
  return s;
}

// ---- Downloads anywhere in a piece of script ----------------------------------------------

const std::set<std::string>& downloaders() {
  // Programs whose presence in a simple command counts as a download. git is listed here, but
  // commandDownloads counts it only for clone, pull or fetch.
  static const std::set<std::string> s = {"curl", "wget", "fetch", "aria2c", "http", "https",
                                          "xh",   "lwp-request", "lwp-download", "GET", "lynx",
                                          "links", "ftp", "tftp", "scp", "sftp", "rsync", "nc",
                                          "ncat", "netcat", "socat", "git"};
  return s;
}

// Declared ahead because the word, command and script checks recurse into each other through
// substitution bodies.
bool scriptDownloads(const Script& s);

// A word downloads when any of its parts has a parsed body (a command or process substitution)
// that downloads; plain text never does.
bool wordDownloads(const Word& w) {
  for (const auto& p : w.parts) {
    if (p.body && scriptDownloads(*p.body)) return true;
  }
  return false;
}

// The program a simple command's words run, looking past the usual wrappers and their options.
std::string programOf(const std::vector<Word>& words) {
  // Wrappers whose own options are skipped on the way to the real program. A word counts as an
  // option when it has a leading dash, an '=' anywhere, or a leading digit.
  static const std::set<std::string> wrappers = {
      "sudo", "doas", "env",  "nice",  "nohup", "timeout", "stdbuf", "ionice", "command",
      "exec", "time", "xargs", "chroot", "setsid", "busybox", "unbuffer", "builtin"};
  // Example: for "sudo env FOO=1 curl -s x", sudo is a wrapper, and env is not an option, so it
  // ends sudo's options. env is itself a wrapper whose FOO=1 is skipped as an option, so curl is
  // returned. "timeout 10 wget x" returns wget because 10 starts with a digit. A line made only of
  // wrappers and options returns an empty string.
  size_t i = 0;
  while (i < words.size()) {
    std::string name = shell::commandBaseName(words[i].literal());
    if (!wrappers.count(name)) return name;
    ++i;
    while (i < words.size()) {
      std::string a = words[i].literal();
      bool option = startsWith(a, "-") || a.find('=') != std::string::npos ||
                    (!a.empty() && std::isdigit(static_cast<unsigned char>(a[0])));
      if (!option) break;
      ++i;
    }
  }
  return "";
}

// Looks for a download anywhere in one command: in substitutions inside its words, assignments and
// redirect targets, in a /dev/tcp or /dev/udp redirect, in a nested body, and last in the program
// a simple command runs. A compound command is judged only through its parts.
bool commandDownloads(const Command& c) {
  for (const auto& w : c.words) {
    if (wordDownloads(w)) return true;
  }
  for (const auto& w : c.assignments) {
    if (wordDownloads(w)) return true;
  }
  for (const auto& r : c.redirects) {
    if (wordDownloads(r.target)) return true;
    std::string t = r.target.literal();
    if (startsWith(t, "/dev/tcp/") || startsWith(t, "/dev/udp/")) return true;
  }
  if (c.body && scriptDownloads(*c.body)) return true;
  if (c.kind == Command::Kind::Simple) {
    std::string prog = programOf(c.words);
    // For git, only the subcommands that talk to a remote count, and they may stand anywhere among
    // the words, as in "git -C repo pull".
    if (prog == "git") {
      for (const auto& w : c.words) {
        if (w.literal() == "clone" || w.literal() == "pull" || w.literal() == "fetch") return true;
      }
      return false;
    }
    return downloaders().count(prog) > 0;
  }
  return false;
}

// True when any command of any pipeline in the script downloads, checked depth first.
bool scriptDownloads(const Script& s) {
  for (const auto& p : s.pipelines) {
    for (const auto& c : p.commands) {
      if (commandDownloads(c)) return true;
    }
  }
  return false;
}

// ---- Arguments -------------------------------------------------------------------------------

struct Arg {
  // The field's text after expansion. Parts that could not be expanded stay in it as written, such
  // as "$X" or "$(cmd)".
  std::string text;
  // Becomes false once any part of the field cannot be known without running the line.
  bool known = true;
  bool downloads = false;              // an expansion in it runs a download
  // Points into a part of the parsed word, so an Arg must not outlive the Script it was expanded
  // from.
  const WordPart* process = nullptr;   // a process substitution in the word
};

// What a command reads on stdin. Terminal is the default and means nothing in the line feeds it.
// Download means a pipe or redirect carrying downloaded data, and Text means content known without
// running. Opaque means something unknown, and File means a < redirect from the path in text.
struct Stdin {
  enum class Kind { Terminal, Download, Text, Opaque, File };
  Kind kind = Kind::Terminal;
  std::string text;  // Text: what arrives; File: the path
};

// Options and operands of a command's arguments, GNU style.
struct Opts {
  // Option names given without a value, one entry per letter of a short cluster: "-rf" gives "-r"
  // and "-f".
  std::vector<std::string> flags;
  // Options with their values, in command-line order. A long option keeps only the name before
  // '=', so "--output=x" is stored as "--output" with the value "x".
  std::vector<std::pair<std::string, Arg>> values;
  // Words that start no option: non-dash words, unknown words, a lone "-", everything after "--",
  // and, when stopping at an operand, everything from the first operand on.
  std::vector<Arg> operands;

  // True when any of the names appears either as a flag or as an option with a value, so callers
  // need not know which form was used.
  bool has(std::initializer_list<const char*> names) const {
    for (const char* n : names) {
      for (const auto& f : flags) {
        if (f == n) return true;
      }
      for (const auto& v : values) {
        if (v.first == n) return true;
      }
    }
    return false;
  }
  // Returns the first stored value, in command-line order, whose option name is in names. The
  // pointer stays valid only while this Opts lives unchanged.
  const Arg* value(std::initializer_list<const char*> names) const {
    for (const auto& v : values) {
      for (const char* n : names) {
        if (v.first == n) return &v.second;
      }
    }
    return nullptr;
  }
};

// shortWithValue: short options that take a value; longWithValue: long ones. With
// stopAtOperand, everything from the first operand on is an operand (a wrapped command).
Opts parseOpts(const std::vector<Arg>& a, size_t from, std::string_view shortWithValue,
               std::initializer_list<const char*> longWithValue, bool stopAtOperand) {
  // Example with sudo's table on "sudo -u root apt install x", starting at index 1 with
  // stopAtOperand set. "-u" takes a value and ends its word, so it takes "root". "apt" is the
  // first operand, which stops the loop, and the final loop adds "install" and "x". The result is
  // values {-u: root} and operands [apt, install, x].
  Opts o;
  size_t i = from;
  for (; i < a.size(); ++i) {
    const Arg& arg = a[i];
    const std::string& t = arg.text;
    // Unknown words and a lone "-" are operands even when they start with a dash, since an
    // unexpanded $VAR cannot be read as an option.
    if (!arg.known || t.size() < 2 || t[0] != '-') {
      o.operands.push_back(arg);
      if (stopAtOperand) {
        ++i;
        break;
      }
      continue;
    }
    // Everything after "--" is an operand, even if it starts with a dash.
    if (t == "--") {
      ++i;
      break;
    }
    if (startsWith(t, "--")) {
      size_t eq = t.find('=');
      if (eq != std::string::npos) {
        o.values.emplace_back(t.substr(0, eq), Arg{t.substr(eq + 1)});
        continue;
      }
      bool takes = std::any_of(longWithValue.begin(), longWithValue.end(),
                               [&](const char* n) { return t == n; });
      // A long option that takes a value uses the next word; at the end of the line it is kept as
      // a flag.
      if (takes && i + 1 < a.size()) {
        o.values.emplace_back(t, a[i + 1]);
        ++i;
      } else {
        o.flags.push_back(t);
      }
      continue;
    }
    // A short cluster gives one flag per letter until a letter that takes a value. That letter
    // gets the rest of the word ("-n5" gives -n = 5) or else the next word, and ends the cluster.
    for (size_t k = 1; k < t.size(); ++k) {
      std::string name = std::string("-") + t[k];
      if (shortWithValue.find(t[k]) != std::string_view::npos) {
        if (k + 1 < t.size()) {
          o.values.emplace_back(name, Arg{t.substr(k + 1)});
        } else if (i + 1 < a.size()) {
          o.values.emplace_back(name, a[i + 1]);
          ++i;
        } else {
          o.flags.push_back(name);
        }
        break;
      }
      o.flags.push_back(name);
    }
  }
  // Reached after "--", or after the first operand when stopAtOperand is set; the remaining words
  // are kept as they are.
  for (; i < a.size(); ++i) o.operands.push_back(a[i]);
  return o;
}

// An index past the end gives an empty list rather than an invalid range.
std::vector<Arg> tail(const std::vector<Arg>& a, size_t from) {
  if (from >= a.size()) return {};
  return std::vector<Arg>(a.begin() + static_cast<std::ptrdiff_t>(from), a.end());
}

// Joins the texts from index from onward with single spaces, which rebuilds the code string that
// eval, watch or ssh hands to a shell.
std::string joined(const std::vector<Arg>& a, size_t from = 0) {
  std::string out;
  for (size_t i = from; i < a.size(); ++i) {
    if (i > from) out += ' ';
    out += a[i].text;
  }
  return out;
}

bool allKnown(const std::vector<Arg>& a, size_t from = 0) {
  for (size_t i = from; i < a.size(); ++i) {
    if (!a[i].known) return false;
  }
  return true;
}

bool anyDownloads(const std::vector<Arg>& a, size_t from = 0) {
  for (size_t i = from; i < a.size(); ++i) {
    if (a[i].downloads) return true;
  }
  return false;
}

// ---- Knowledge about programs -------------------------------------------------------------

const std::set<std::string>& shells() {
  static const std::set<std::string> s = {"sh",  "bash", "dash", "zsh", "ksh",  "mksh",
                                          "ash", "fish", "csh",  "tcsh", "rbash", "yash"};
  return s;
}

// Prefix matches cover versioned names such as python3.11, php8.2 or lua5.4, so every name
// starting with python or php counts.
bool isInterpreter(const std::string& n) {
  static const std::set<std::string> s = {"perl",  "ruby", "node", "nodejs", "php",  "lua",
                                          "luajit", "Rscript", "tclsh", "pwsh", "irb", "deno",
                                          "bun",   "julia", "osascript", "groovy", "jshell"};
  return s.count(n) || startsWith(n, "python") || startsWith(n, "perl5") || startsWith(n, "lua5") ||
         startsWith(n, "php");
}

// Programs that only look: they read files and print, and change nothing.
const std::set<std::string>& readOnly() {
  // run() checks this list only after the wrappers, shells, interpreters and the file, system,
  // service and cluster groups have all declined a name. An entry here therefore decides only for
  // names none of those claim; tree, for example, is taken by the file group first. Shell builtins
  // such as read, set and exit are included because they change nothing outside the shell.
  static const std::set<std::string> s = {
      "ls", "ll", "la", "dir", "vdir", "cat", "tac", "head", "tail", "less", "more", "most", "wc",
      "cut", "tr", "paste", "join", "column", "nl", "fold", "fmt", "expand", "unexpand", "rev",
      "comm", "diff", "diff3", "sdiff", "cmp", "grep", "egrep", "fgrep", "rg", "ag", "ack",
      "zgrep", "zegrep", "zfgrep", "bzgrep", "xzgrep", "zcat", "bzcat", "xzcat", "zstdcat",
      "lzcat", "zless", "zmore", "file", "stat", "du", "df", "free", "uptime", "w", "who",
      "whoami", "id", "groups", "users", "logname", "uname", "arch", "nproc", "lscpu", "lsblk",
      "lsusb", "lspci", "lsmem", "lshw", "lsmod", "lsof", "lsns", "lslocks", "lsipc", "lsinitramfs",
      "blkid", "findmnt", "ps", "pgrep", "pidof", "pstree", "top", "htop", "atop", "btop", "iotop",
      "vmstat", "iostat", "mpstat", "sar", "pidstat", "ss", "netstat", "ping", "ping6",
      "traceroute", "traceroute6", "tracepath", "mtr", "dig", "nslookup", "host", "whois",
      "getent", "printenv", "cal", "ncal", "which", "whereis", "whatis", "apropos", "man", "info",
      "readlink", "realpath", "basename", "dirname", "tree", "locate", "mlocate", "plocate",
      "md5sum", "sha1sum", "sha224sum", "sha256sum", "sha384sum", "sha512sum", "b2sum", "cksum",
      "sum", "base64", "base32", "basenc", "od", "hexdump", "hd", "strings", "jq", "getconf",
      "locale", "tty", "echo", "printf", "true", "false", ":", "test", "[", "[[", "sleep", "seq",
      "yes", "factor", "expr", "bc", "dc", "numfmt", "last", "lastb", "lastlog", "faillog",
      "quota", "repquota", "iftop", "nload", "bmon", "nethogs", "dmidecode", "sensors", "lsattr",
      "getfacl", "namei", "pwd", "type", "hash", "help", "alias", "unalias", "jobs", "fg", "bg",
      "wait", "exit", "return", "shift", "set", "unset", "read", "mapfile", "readarray", "let",
      "getopts", "ulimit", "umask", "shopt", "logout", "break", "continue", "pushd", "popd",
      "dirs", "disown", "clear", "reset", "tput", "stty", "wall", "logger", "column", "uuidgen",
      "mktemp", "envsubst", "iconv", "xmllint", "nproc", "ethtool", "iw", "iwconfig", "lsb_release",
      "hostid", "systemd-analyze", "systemd-detect-virt", "systemd-cgls", "systemd-cgtop",
      "virt-what", "timeout_check", "watchdog_status", "ipcs", "tload", "slabtop", "free",
      "fuser", "smem", "pmap", "ldd", "nm", "objdump", "readelf", "size", "diffstat", "colordiff",
      "wdiff", "bat", "batcat", "fd", "fdfind", "exa", "eza", "ncdu", "duf", "dust", "glances",
      "nvidia-smi", "lsscsi", "smartctl", "showmount", "curlie"};
  return s;
}

// Units whose loss cuts the operator off from the machine or leaves it unguarded.
bool criticalUnit(std::string unit) {
  // Strips a unit suffix before the lookup, so "sshd.service" and "ssh.socket" both reduce to
  // names in the set.
  for (const char* suffix : {".service", ".socket", ".target"}) {
    if (endsWith(unit, suffix)) unit = unit.substr(0, unit.size() - std::string_view(suffix).size());
  }
  static const std::set<std::string> s = {
      "ssh", "sshd", "networking", "network", "NetworkManager", "systemd-networkd",
      "systemd-resolved", "dbus", "dbus-broker", "systemd-journald", "systemd-logind",
      "systemd-udevd", "ufw", "firewalld", "nftables", "iptables", "netfilter-persistent",
      "tailscaled", "wpa_supplicant", "multi-user", "basic", "sysinit", "network-online"};
  // Template instances match by prefix, such as getty@tty1, serial-getty@ttyS0 and wg-quick@wg0.
  return s.count(unit) > 0 || startsWith(unit, "getty") || startsWith(unit, "serial-getty") ||
         startsWith(unit, "wg-quick");
}

bool criticalPackage(const std::string& p) {
  static const std::set<std::string> s = {
      "openssh-server", "ssh", "systemd", "systemd-sysv", "libc6", "libc-bin", "glibc", "sudo",
      "coreutils", "bash", "dash", "apt", "dpkg", "rpm", "yum", "dnf", "util-linux", "login",
      "passwd", "base-files", "base-passwd", "init", "initramfs-tools", "python3", "openssl",
      "libssl3", "libpam-runtime", "procps", "mount", "e2fsprogs", "netplan.io", "ifupdown"};
  // Exact names plus prefix families, so linux-image-*, grub-pc, libpam-modules and openssh-client
  // all count.
  return s.count(p) > 0 || startsWith(p, "linux-image") || startsWith(p, "kernel") ||
         startsWith(p, "grub") || startsWith(p, "libpam") || startsWith(p, "openssh");
}

// ---- The judge ----------------------------------------------------------------------------

class Judge {
 public:
  // Judge walks a parsed script and feeds each finding to raise on result. It tracks shell state
  // as far as it can be known without running: variable values, the working directory, the stdin
  // of the current pipeline, and the files and variables holding downloaded data. HOME is seeded
  // only when it is absolute, so "$HOME/.ssh" expands to a real path.
  Judge(std::string cwd, int stringDepth) : cwd_(std::move(cwd)), stringDepth_(stringDepth) {
    const char* home = std::getenv("HOME");
    if (home && *home == '/') vars_["HOME"] = home;
  }

  // The accumulated finding. An empty what means nothing was judged, which runString reads as
  // "runs nothing".
  Finding result;

  // Pipelines are judged in order, because assignments, cd and downloads seen earlier change how
  // later commands are read. Once any earlier stage downloads, upstream stays set, so in "curl u |
  // gunzip | sh" both gunzip and sh read downloaded data.
  void script(const Script& s) {
    for (const auto& p : s.pipelines) {
      bool upstream = false;  // a download feeds this stage through the pipe
      for (size_t i = 0; i < p.commands.size(); ++i) {
        if (i > 0) upstream = upstream || commandDownloads(p.commands[i - 1]);
        command(p, i, upstream);
      }
    }
  }

  void setStdin(Stdin in) { inherited_ = std::move(in); }
  void setPart(std::string part) { part_ = std::move(part); }

  // Text that a shell will run: parsed and judged like the line itself, one level deeper.
  void runString(const std::string& code, const Stdin& in) {
    // Past kMaxStringDepth nested strings, the code is not parsed at all and counts as unknown.
    if (stringDepth_ >= kMaxStringDepth) {
      add(High, kCannotTell);
      return;
    }
    shell::ParseResult parsed = shell::parse(code);
    // The inner judge starts from this judge's cwd and gets copies of the variables, the given
    // stdin and the quoted part. What it learns (cd, assignments, downloaded files) stays inside
    // it; only its finding comes back.
    Judge inner(cwd_, stringDepth_ + 1);
    inner.vars_ = vars_;
    inner.inherited_ = in;
    inner.part_ = part_;
    inner.script(parsed.script);
    if (parsed.tooDeep) inner.add(High, kCannotTell);
    // An inner script that added nothing, such as an empty or comment-only string, still gets a
    // Low finding so that the call is accounted for.
    if (inner.result.what.empty()) {
      add(Low, "Runs nothing");
      return;
    }
    raise(result, inner.result);
  }

 private:
  // Values known for shell variables; a name missing here expands to unknown text.
  std::map<std::string, std::string> vars_;
  // Relative paths resolve against this. cd updates it, and ssh, chroot and docker exec clear it
  // while judging commands that run elsewhere.
  std::string cwd_;  // empty: unknown
  // How many command strings deep this judge is, with 0 for the line itself.
  int stringDepth_;
  // The source of the command being judged; every finding quotes it through shown().
  std::string part_;
  // The stdin of the first command of each pipeline in the script being walked; later stages get
  // theirs from the pipe.
  Stdin inherited_;
  // Files a download in this line wrote: running one later runs downloaded code.
  std::set<std::string> downloaded_;
  // Cache for resolve(), keyed by working directory and path.
  std::map<std::string, std::string> resolved_;
  // Variables that hold what a download printed.
  std::set<std::string> downloadedVars_;

  // Every finding carries the current part, so the user sees which simple command caused it.
  void add(RiskLevel level, std::string what) {
    raise(result, Finding{level, std::move(what), shown(part_), ""});
  }
  // Keeps the level, text and match of a judgePath finding and replaces only the part.
  void add(const Finding& f) {
    Finding g = f;
    g.part = shown(part_);
    raise(result, g);
  }

  // The same paths come back in a line (cat x | grep y x); each resolution asks the file system.
  std::string resolve(const std::string& path) {
    // The NUL separator keeps "/a" + "b/c" and "/a/b" + "c" as different keys. The cache stops
    // growing at 4096 entries, after which new paths are resolved every time.
    std::string key = cwd_ + '\0' + path;
    auto it = resolved_.find(key);
    if (it != resolved_.end()) return it->second;
    std::string r = resolvePath(path, cwd_);
    if (resolved_.size() < 4096) resolved_.emplace(std::move(key), r);
    return r;
  }

  // Judges one word as a path the command touches. Process substitutions are pipes and are
  // skipped, and unknown words go to judgePath raw with known false. Any non-read touch is at
  // least Low even on an unremarkable path, while an ordinary read adds nothing.
  void touch(const Arg& a, Touch t) {
    if (a.process) return;  // a pipe, not a file
    Finding f = judgePath(a.known ? resolve(a.text) : a.text, t, a.known);
    if (f.level == None && t != Touch::Read) f.level = Low;
    if (f.level != None) add(f);
  }

  // rawDevices: the command prints what it reads, so a disk given to it is dumped.
  void readAll(const std::vector<Arg>& operands, bool rawDevices = true) {
    // Only known words that look like paths are judged. Options and unexpanded words are skipped,
    // and a read adds a finding only when judgePath rates it above None.
    for (const auto& a : operands) {
      if (!a.known || a.text.empty() || a.text[0] == '-') continue;
      Finding f = judgePath(resolve(a.text), Touch::Read);
      // With rawDevices false, findings whose match lies under /dev/ are dropped, so "wc /dev/sda"
      // reports no device read, while other notable reads stay.
      if (f.level == None || (!rawDevices && f.match.rfind("/dev/", 0) == 0)) continue;
      add(f);
    }
  }

  // ---- Structure ----

  void command(const Pipeline& p, size_t index, bool upstream) {
    // Dispatches one pipeline stage by its kind. stdinOf works out the stage's stdin from its
    // redirects and its place in the pipeline.
    const Command& c = p.commands[index];
    switch (c.kind) {
      case Command::Kind::Simple:
        simple(c, stdinOf(p, index, c, upstream));
        return;
      // A subshell's cd does not reach the parent, so cwd is saved and restored. The subshell's
      // stdin becomes the inherited stdin of its body's first command.
      case Command::Kind::Subshell: {
        std::string cwd = cwd_;
        Stdin saved = inherited_;
        inherited_ = stdinOf(p, index, c, upstream);
        redirects(c);
        script(*c.body);
        inherited_ = saved;
        cwd_ = cwd;
        return;
      }
      case Command::Kind::Group:
      // Braces and compound commands share the shell's state, so a cd inside them stays in effect.
      // Their words, such as a for list or a case subject, can hold substitutions.
      case Command::Kind::Compound: {
        Stdin saved = inherited_;
        inherited_ = stdinOf(p, index, c, upstream);
        for (const auto& w : c.words) substitutions(w);
        redirects(c);
        if (c.body) script(*c.body);
        inherited_ = saved;
        return;
      }
      case Command::Kind::Function:
        function(c);
        return;
      // Tests and arithmetic change nothing by themselves, so only their substitutions and
      // redirects can raise the finding above Low.
      case Command::Kind::Arithmetic:
      case Command::Kind::Conditional:
        for (const auto& w : c.words) substitutions(w);
        redirects(c);
        add(Low, "Read-only operation");
        return;
    }
  }

  // Two or more calls of the function inside its own body count as a fork bomb, so "f() { f; f; }"
  // is Critical. The body is then judged like any script, because a later call runs it.
  void function(const Command& c) {
    int selfCalls = 0;
    countCalls(*c.body, c.name, selfCalls);
    if (selfCalls >= 2) {
      // The quoted part is shortened to the function's name, so the finding does not repeat the
      // whole body.
      part_ = c.name + "() { ... }";
      add(Critical, "Fork bomb: the function " + c.name + " starts itself repeatedly");
    }
    if (c.body) script(*c.body);
  }

  // Counts simple commands whose first word is the name. It descends through nested bodies but not
  // into inner function definitions, whose calls belong to those functions.
  static void countCalls(const Script& s, const std::string& name, int& n) {
    for (const auto& p : s.pipelines) {
      for (const auto& c : p.commands) {
        if (c.kind == Command::Kind::Simple && !c.words.empty() && c.words[0].literal() == name) ++n;
        if (c.body && c.kind != Command::Kind::Function) countCalls(*c.body, name, n);
      }
    }
  }

  // Substitutions in a word run whatever the command is.
  void substitutions(const Word& w) {
    // A command or process substitution runs whatever the surrounding command turns out to be, so
    // its body is judged on its own, with terminal stdin and its own quoted part. Both are
    // restored afterwards.
    for (const auto& part : w.parts) {
      if (!part.body) continue;
      std::string saved = part_;
      Stdin in = inherited_;
      inherited_ = Stdin{};
      script(*part.body);
      inherited_ = in;
      part_ = saved;
    }
  }

  // Picks a command's stdin. The first redirect with no descriptor above 0 decides when it is a
  // here-document, a here-string or a < file. Otherwise the first stage inherits, and a later
  // stage reads a download from upstream, the static text the previous stage prints, or something
  // opaque. In "echo 'DROP TABLE t' | psql", psql gets Text "DROP TABLE t\n".
  Stdin stdinOf(const Pipeline& p, size_t index, const Command& c, bool upstream) {
    for (const auto& r : c.redirects) {
      if (r.fd > 0) continue;
      if (r.hereDoc) {
        if (wordDownloads(r.hereDoc->body)) return {Stdin::Kind::Download, ""};
        if (r.hereDoc->body.isStatic()) return {Stdin::Kind::Text, r.hereDoc->body.literal()};
        return {Stdin::Kind::Opaque, ""};
      }
      if (r.op == "<<<") {
        if (wordDownloads(r.target)) return {Stdin::Kind::Download, ""};
        std::vector<Arg> v = expand(r.target, false);
        // A here-string known as one field arrives with a trailing newline, since the shell adds
        // one.
        if (v.size() == 1 && v[0].known) return {Stdin::Kind::Text, v[0].text + "\n"};
        return {Stdin::Kind::Opaque, ""};
      }
      if (r.op == "<") {
        std::string t = r.target.literal();
        // Reading from /dev/tcp or /dev/udp pulls data from the network, so it counts as a
        // download.
        if (startsWith(t, "/dev/tcp/") || startsWith(t, "/dev/udp/")) {
          return {Stdin::Kind::Download, ""};
        }
        return {Stdin::Kind::File, t};
      }
    }
    if (index == 0) return inherited_;
    if (upstream) return {Stdin::Kind::Download, ""};
    if (auto text = staticOutput(p.commands[index - 1])) return {Stdin::Kind::Text, *text};
    return {Stdin::Kind::Opaque, ""};
  }

  // What echo, printf or cat of a here-document print, when it can be known without running.
  std::optional<std::string> staticOutput(const Command& c) {
    // Computes the text a command would print, for the few forms that can be known exactly; any
    // unknown word gives nullopt.
    if (c.kind != Command::Kind::Simple || c.words.empty()) return std::nullopt;
    std::vector<Arg> a;
    for (const auto& w : c.words) {
      for (auto& x : expand(w, false)) a.push_back(std::move(x));
    }
    if (a.empty() || !allKnown(a)) return std::nullopt;
    std::string name = shell::commandBaseName(a[0].text);
    if (name == "echo") {
      size_t i = 1;
      bool newline = true;
      // Leading -n, -E and -e are echo options. -n drops the newline, so "echo -n hi" gives "hi",
      // while "echo hi there" gives "hi there\n". -e gives up, since escapes would then change the
      // text.
      while (i < a.size() && (a[i].text == "-n" || a[i].text == "-E" || a[i].text == "-e")) {
        if (a[i].text == "-n") newline = false;
        if (a[i].text == "-e") return std::nullopt;
        ++i;
      }
      return joined(a, i) + (newline ? "\n" : "");
    }
    if (name == "printf" && a.size() >= 2) {
      const std::string& fmt = a[1].text;
      if (fmt.find('%') == std::string::npos) {
        std::string out;
        for (size_t i = 0; i < fmt.size(); ++i) {
          if (fmt[i] != '\\') {
            out += fmt[i];
            continue;
          }
          char e = i + 1 < fmt.size() ? fmt[++i] : '\\';
          if (e == 'n') {
            out += '\n';
          } else if (e == 't') {
            out += '\t';
          } else if (e == '\\') {
            out += '\\';
          } else {
            return std::nullopt;  // octal and hex escapes could spell anything
          }
        }
        return out;
      }
      // Only three plain %s formats are modelled. "%s\\n" here is the four shell characters %s\n,
      // so printf '%s\n' a b gives "a\nb\n".
      if (fmt == "%s" || fmt == "%s\\n" || fmt == "%s ") {
        std::string sep = fmt == "%s" ? "" : (fmt == "%s " ? " " : "\n");
        std::string out;
        for (size_t i = 2; i < a.size(); ++i) out += a[i].text + sep;
        return out;
      }
      return std::nullopt;
    }
    // cat with no arguments prints its stdin, which here must come from a static here-document.
    if (name == "cat" && a.size() == 1) {
      for (const auto& r : c.redirects) {
        if (r.hereDoc && r.hereDoc->body.isStatic()) return r.hereDoc->body.literal();
      }
    }
    return std::nullopt;
  }

  // ---- Words ----

  // The fields a word becomes; split=false keeps it one field (assignments, here-strings).
  std::vector<Arg> expand(const Word& w, bool split = true) {
    // Expands one word as the shell would when the values are known. Literal parts are copied as
    // they are. A known variable is inserted and, unless quoted or split is false, split on
    // spaces, tabs and newlines; an unknown one stays as "$NAME" and marks the field unknown. With
    // X="a b", pre$X gives the fields prea and b, while "pre$X" gives one field, prea b.
    std::vector<Arg> out;
    Arg cur;
    bool started = false;
    auto addText = [&](const std::string& text, bool quoted) {
      if (quoted || !split) {
        cur.text += text;
        started = true;
        return;
      }
      size_t i = 0;
      while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
          if (started) {
            out.push_back(cur);
            cur = Arg{};
            started = false;
          }
          ++i;
          continue;
        }
        cur.text += c;
        started = true;
        ++i;
      }
    };
    for (const auto& p : w.parts) {
      switch (p.kind) {
        case WordPart::Kind::Literal:
          cur.text += p.text;
          started = true;
          break;
        case WordPart::Kind::Parameter: {
          // A variable assigned from a download marks the field even when its value is known.
          if (downloadedVars_.count(p.text)) cur.downloads = true;
          auto it = vars_.find(p.text);
          if (it != vars_.end()) {
            addText(it->second, p.quoted);
          } else {
            cur.text += "$" + p.text;
            cur.known = false;
            started = true;
          }
          break;
        }
        case WordPart::Kind::Command: {
          std::optional<std::string> text;
          // A command substitution is inlined only when its body is one command whose output
          // staticOutput can tell, such as $(echo /tmp). Anything else leaves the field unknown.
          if (p.body && p.body->pipelines.size() == 1 &&
              p.body->pipelines[0].commands.size() == 1) {
            text = staticOutput(p.body->pipelines[0].commands[0]);
          }
          if (text) {
            while (!text->empty() && text->back() == '\n') text->pop_back();
            addText(*text, p.quoted);
          } else {
            cur.text += "$(" + p.text + ")";
            cur.known = false;
            started = true;
          }
          if (p.body && scriptDownloads(*p.body)) cur.downloads = true;
          break;
        }
        case WordPart::Kind::ProcessIn:
        case WordPart::Kind::ProcessOut:
          // The field gets a /dev/fd path, and process points at this part. touch therefore skips
          // it as a pipe, and run treats running it as unknown code.
          cur.text += "/dev/fd/63";
          cur.process = &p;
          if (p.body && scriptDownloads(*p.body)) cur.downloads = true;
          started = true;
          break;
        case WordPart::Kind::Arithmetic:
          // Arithmetic is not evaluated, so the field is unknown.
          cur.text += "$((" + p.text + "))";
          cur.known = false;
          started = true;
          break;
      }
    }
    // A word that produced no characters, such as an unquoted variable whose value is empty,
    // yields no field at all.
    if (started) out.push_back(cur);
    return out;
  }

  // Judges a command's redirects. Their substitutions and here-document bodies come first; then
  // the target, as one unsplit field, is judged as a network connection, a file written or a file
  // read.
  void redirects(const Command& c) {
    for (const auto& r : c.redirects) {
      substitutions(r.target);
      if (r.hereDoc) substitutions(r.hereDoc->body);
      std::vector<Arg> v = expand(r.target, false);
      if (v.empty()) continue;
      const Arg& t = v[0];
      if (startsWith(t.text, "/dev/tcp/") || startsWith(t.text, "/dev/udp/")) {
        add(High, "Opens a network connection (" + t.text + ")");
        continue;
      }
      if (r.writes()) {
        // >&2, 2>&1, >&-: descriptors, not files.
        if ((r.op == ">&" || r.op == "<&") && (isNumber(t.text) || t.text == "-")) continue;
        touch(t, Touch::Write);
      } else if (r.op == "<" || r.op == "<&") {
        // <&0 and <&- name descriptors too, not files.
        if (r.op == "<&" && (isNumber(t.text) || t.text == "-")) continue;
        touch(t, Touch::Read);
      }
    }
  }

  // Judges one simple command: substitutions first, then redirects, then the expanded words. A
  // command with no words only assigns variables, which later words then see.
  void simple(const Command& c, const Stdin& in) {
    part_ = c.source;
    for (const auto& w : c.assignments) substitutions(w);
    for (const auto& w : c.words) substitutions(w);
    // Substitutions judged above set the part to their own commands, so it is reset here and
    // findings from now on quote this command again.
    part_ = c.source;
    redirects(c);
    // A downloader's output redirected to a fixed path marks that file as downloaded. "curl -s u >
    // /tmp/i.sh; sh /tmp/i.sh" is therefore Critical at the second command.
    if (downloaders().count(programOf(c.words))) {
      for (const auto& r : c.redirects) {
        if (!r.writes() || !r.target.isStatic()) continue;
        downloaded_.insert(resolve(r.target.literal()));
      }
    }
    std::vector<Arg> argv;
    for (const auto& w : c.words) {
      for (auto& a : expand(w)) argv.push_back(std::move(a));
    }
    // Assignments are recorded only for a command with no words, so the ones in "X=1 cmd" stay out
    // of vars_. Redirects were already judged, so the Low note is added only when there are none.
    if (argv.empty()) {
      for (const auto& w : c.assignments) assign(w);
      if (c.redirects.empty()) add(Low, "Sets shell variables");
      return;
    }
    // A shell whose input or output is redirected to /dev/tcp or /dev/udp is connected to a remote
    // machine.
    if (shells().count(programOf(c.words))) {
      for (const auto& r : c.redirects) {
        std::string t = r.target.literal();
        if (startsWith(t, "/dev/tcp/") || startsWith(t, "/dev/udp/")) {
          add(Critical, "Gives a remote machine a shell (a reverse shell)");
        }
      }
    }
    // Prefix assignments such as LD_PRELOAD=/tmp/x.so ls load code into the command itself.
    for (const auto& w : c.assignments) {
      std::string t = w.literal();
      if (startsWith(t, "LD_PRELOAD=") || startsWith(t, "LD_LIBRARY_PATH=")) {
        add(High, "Loads libraries it cannot see into the command");
      }
    }
    run(argv, in);
  }

  // Records one assignment word. The download mark follows the latest value, so reassigning a
  // variable from plain text clears it.
  void assign(const Word& w) {
    std::vector<Arg> v = expand(w, false);
    if (v.empty()) return;
    size_t eq = v[0].text.find('=');
    if (eq == std::string::npos) return;
    std::string name = v[0].text.substr(0, eq);
    if (v[0].downloads) {
      downloadedVars_.insert(name);
    } else {
      downloadedVars_.erase(name);
    }
    // An append (X+=y) leaves the combined value unknown, so X is forgotten.
    if (!name.empty() && name.back() == '+') {
      vars_.erase(name.substr(0, name.size() - 1));
      return;
    }
    // New names are accepted only while fewer than kMaxVariables are known, while existing ones
    // can always be updated. An unknown value erases the name, so a stale value is never used.
    if (v[0].known && (vars_.size() < kMaxVariables || vars_.count(name))) {
      vars_[name] = v[0].text.substr(eq + 1);
    } else if (madeByMktemp(w) && (vars_.size() < kMaxVariables || vars_.count(name))) {
      // dir=$(mktemp -d): a fresh scratch path, whatever its random name.
      vars_[name] = "/tmp/tmp.mktemp";
    } else {
      vars_.erase(name);
    }
  }

  // True only for NAME=$(mktemp ...) whose words are all static options, such as d=$(mktemp -d). A
  // non-option template such as /etc/xXXXXXX, or a -p or --tmpdir option, returns false.
  static bool madeByMktemp(const Word& w) {
    if (w.parts.size() != 2 || w.parts[1].kind != WordPart::Kind::Command || !w.parts[1].body) {
      return false;
    }
    const Script& s = *w.parts[1].body;
    if (s.pipelines.size() != 1 || s.pipelines[0].commands.size() != 1) return false;
    const Command& c = s.pipelines[0].commands[0];
    if (c.kind != Command::Kind::Simple || c.words.empty()) return false;
    for (const auto& x : c.words) {
      if (!x.isStatic()) return false;
    }
    for (size_t i = 1; i < c.words.size(); ++i) {
      std::string t = c.words[i].literal();
      // A template or directory of the caller's choosing could point anywhere.
      if (!startsWith(t, "-") || startsWith(t, "-p") || startsWith(t, "--tmpdir")) return false;
    }
    return shell::commandBaseName(c.words[0].literal()) == "mktemp";
  }

  // ---- Commands ----

  void run(const std::vector<Arg>& a, const Stdin& in) {
    // Judges an expanded argument list, where the order of checks is the rule set. It tries an
    // unknown program, a process substitution, wrappers, shells, interpreters, then the file,
    // system, service and cluster groups, and the first to claim the name decides. grep-like
    // programs add their secret check and still fall through to the read-only list. Anything left
    // unclaimed ends at Medium.
    if (a.empty()) return;
    // Covers, for example, "$CMD -x" with CMD never assigned. If the value came from a download,
    // running it is Critical.
    if (!a[0].known) {
      if (a[0].downloads) {
        add(Critical, "Runs a downloaded command");
      } else {
        add(High, kCannotTell);
      }
      return;
    }
    if (a[0].process) {
      add(a[0].downloads ? Critical : High,
          a[0].downloads ? "Runs a downloaded script" : kCannotTell);
      return;
    }
    const std::string name = shell::commandBaseName(a[0].text);
    if (wrapper(name, a, in)) return;
    if (shells().count(name)) return shellCommand(a, in);
    if (isInterpreter(name)) return interpreter(name, a, in);
    if (files(name, a)) return;
    if (system(name, a, in)) return;
    if (services(name, a, in)) return;
    if (clusters(name, a)) return;
    // Recursion is recognised from rg, ag and ack themselves, or from an r or R in a short
    // cluster, as in "grep -rn key /etc". Every known non-option word, the pattern included, then
    // goes to holdsSecrets.
    if (oneOf(name, {"grep", "egrep", "fgrep", "rg", "ag", "ack", "zgrep"})) {
      bool recursive = name == "rg" || name == "ag" || name == "ack";
      for (size_t i = 1; i < a.size(); ++i) {
        const std::string& t = a[i].text;
        recursive = recursive || t == "--recursive" || t == "--dereference-recursive" ||
                    (startsWith(t, "-") && !startsWith(t, "--") &&
                     t.find_first_of("rR") != std::string::npos);
      }
      for (size_t i = 1; recursive && i < a.size(); ++i) {
        if (!a[i].known || startsWith(a[i].text, "-")) continue;
        std::string dir = resolve(a[i].text);
        if (holdsSecrets(dir)) add(Medium, "Searches a tree that holds secrets (" + dir + ")");
      }
    }
    if (readOnly().count(name)) {
      // The programs listed here print what they read, so a disk path given to them counts. The
      // others, such as wc or stat, only report on it.
      readAll(tail(a, 1), oneOf(name, {"cat", "tac", "head", "tail", "less", "more", "strings",
                                       "xxd", "od", "hexdump", "hd", "base64", "base32", "zcat"}));
      add(Low, "Read-only command");
      return;
    }
    // A program given by path runs whatever that file holds. If a downloader in this line wrote
    // the file, for example after "wget -O ./inst", running ./inst is Critical.
    if (name.find('/') != std::string::npos || a[0].text.find('/') != std::string::npos) {
      if (downloaded_.count(resolve(a[0].text))) {
        add(Critical, "Runs a downloaded program");
        return;
      }
      add(Medium, "Runs the program " + a[0].text);
      return;
    }
    add(Medium, "Shell command execution");
  }

  // Runs a command given as words (sudo cmd args...).
  void runWrapped(const std::vector<Arg>& a, const Stdin& in) {
    // A wrapper with nothing after it runs nothing.
    if (a.empty()) {
      add(Low, "Runs nothing");
      return;
    }
    run(a, in);
  }

  // Judges code given as one word, for example to sh -c or eval. Known text is parsed and judged
  // one level deeper; unknown text cannot be judged.
  void runCode(const Arg& code, const Stdin& in) {
    if (!code.known) {
      add(code.downloads ? Critical : High,
          code.downloads ? "Runs a downloaded script" : kCannotTell);
      return;
    }
    runString(code.text, in);
  }

  // Judges a program that reads its code from stdin. For known text, shells parse it while other
  // interpreters get the inline-code checks. "echo ls | sh" becomes runString("ls\n"), which is
  // Low. interactive is the note used when stdin is the terminal.
  void runStdin(const Stdin& in, const char* interactive, bool shellCode) {
    switch (in.kind) {
      case Stdin::Kind::Download:
        add(Critical, "Runs a downloaded script");
        return;
      case Stdin::Kind::Text:
        if (shellCode) {
          runString(in.text, Stdin{});
        } else {
          inlineCode(in.text);
        }
        return;
      case Stdin::Kind::Opaque:
        add(High, kCannotTell);
        return;
      case Stdin::Kind::File:
        add(Medium, "Runs the script " + in.text);
        return;
      case Stdin::Kind::Terminal:
        add(Medium, interactive);
        return;
    }
  }

  // Judges running a script file, which may be a pipe or unknown word, stdin by name, a file
  // downloaded earlier in the line, or an ordinary path. An ordinary path is also checked as a
  // read.
  void runScriptFile(const Arg& script, const Stdin& in, bool shellCode) {
    if (script.process || !script.known) {
      add(script.downloads ? Critical : High,
          script.downloads ? "Runs a downloaded script" : kCannotTell);
      return;
    }
    if (script.text == "/dev/stdin" || script.text == "-") {
      runStdin(in, "Runs what it reads", shellCode);
      return;
    }
    if (downloaded_.count(resolve(script.text))) {
      add(Critical, "Runs a downloaded script");
      return;
    }
    touch(script, Touch::Read);
    add(Medium, "Runs the script " + script.text);
  }

  bool wrapper(const std::string& name, const std::vector<Arg>& a, const Stdin& in) {
    if (name == "sudo" || name == "doas") {
      // stopAtOperand makes the first operand start the wrapped command, so that command's options
      // are left to it.
      Opts o = name == "sudo"
                   ? parseOpts(a, 1, "ughCDpPrtTU",
                               {"--user", "--group", "--host", "--prompt", "--close-from",
                                "--chdir", "--role", "--type", "--other-user",
                                "--command-timeout"},
                               true)
                   : parseOpts(a, 1, "uC", {}, true);
      // These options only query or reset sudo's own state, and count as such only when no command
      // follows.
      if (o.has({"-l", "--list", "-v", "--validate", "-k", "-K", "--reset-timestamp",
                 "--remove-timestamp", "-V", "--version"}) &&
          o.operands.empty()) {
        add(Low, "Read-only command");
        return true;
      }
      if (name == "sudo" && o.has({"-e", "--edit"})) {
        for (const auto& f : o.operands) touch(f, Touch::Write);
        add(Medium, "Edits files as root");
        return true;
      }
      // A bare shell under sudo counts as interactive only while stdin is the terminal. With piped
      // text it falls through to runWrapped, which judges the piped script.
      if (o.operands.size() == 1 && o.operands[0].known &&
          shells().count(shell::commandBaseName(o.operands[0].text)) &&
          in.kind == Stdin::Kind::Terminal) {
        add(High, "Opens a root shell");
        return true;
      }
      if (o.operands.empty()) {
        // With no command, -i and -s start root's shell.
        if (o.has({"-i", "-s", "--login", "--shell"})) {
          add(High, "Opens a root shell");
        } else {
          add(Low, "Runs nothing");
        }
        return true;
      }
      runWrapped(o.operands, in);
      return true;
    }
    if (name == "sudoedit") {
      for (size_t i = 1; i < a.size(); ++i) {
        if (!startsWith(a[i].text, "-")) touch(a[i], Touch::Write);
      }
      add(Medium, "Edits files as root");
      return true;
    }
    if (name == "su" || name == "runuser") {
      // -c takes a value here, so "su -c 'cmd' user" yields cmd as code whatever user follows.
      Opts o = parseOpts(a, 1, "csgGwu", {"--command", "--shell", "--group",
                                          "--supp-group", "--whitelist-environment", "--user"},
                         false);
      if (const Arg* code = o.value({"-c", "--command"})) {
        runCode(*code, in);
        return true;
      }
      // "runuser -u user cmd" runs cmd directly; any other form starts a shell for another user.
      if (name == "runuser" && o.value({"-u", "--user"})) {
        runWrapped(o.operands, in);
        return true;
      }
      add(High, "Opens a shell as another user");
      return true;
    }
    if (name == "env") {
      Opts o = parseOpts(a, 1, "uCS", {"--unset", "--chdir", "--split-string"}, true);
      // -S gives one string to split into the command. That string and any following operands are
      // joined and judged as shell code.
      if (const Arg* split = o.value({"-S", "--split-string"})) {
        Arg code = *split;
        for (const auto& x : o.operands) code.text += " " + x.text;
        runCode(code, in);
        return true;
      }
      size_t i = 0;
      // Leading NAME=VALUE operands only set the environment, and if nothing follows them env
      // prints the environment, which is Low. A word starting with '=' is not an assignment and
      // starts the command.
      while (i < o.operands.size() && o.operands[i].text.find('=') != std::string::npos &&
             !startsWith(o.operands[i].text, "=")) {
        ++i;
      }
      if (i >= o.operands.size()) {
        add(Low, "Read-only command");
        return true;
      }
      runWrapped(tail(o.operands, i), in);
      return true;
    }
    if (name == "nice") {
      std::vector<Arg> rest = tail(a, 1);
      // The old form "nice -10 cmd" gives the adjustment as a dash and digits; that word is
      // dropped before the options are parsed.
      if (!rest.empty() && startsWith(rest[0].text, "-") && isNumber(rest[0].text.substr(1))) {
        rest.erase(rest.begin());
      }
      Opts o = parseOpts(rest, 0, "n", {"--adjustment"}, true);
      if (o.operands.empty()) {
        add(Low, "Read-only command");
        return true;
      }
      runWrapped(o.operands, in);
      return true;
    }
    if (oneOf(name, {"nohup", "setsid", "unbuffer", "catchsegv", "nocorrect", "noglob", "builtin",
                   "busybox", "proxychains", "proxychains4", "torsocks", "tsocks", "firejail",
                   "fakeroot", "faketime", "sg", "newgrp", "chronic", "ifne", "lckdo", "pv"})) {
      // pv only passes data through and starts no command, so it is left to the later checks,
      // which end at Medium.
      if (name == "pv") return false;
      // No option takes a value here, so the first non-dash word starts the command, as in "nohup
      // ./srv".
      Opts o = parseOpts(a, 1, "", {}, true);
      runWrapped(o.operands, in);
      return true;
    }
    if (name == "exec") {
      Opts o = parseOpts(a, 1, "a", {}, true);
      // exec with no command only changes descriptors through its redirects, which were judged
      // already.
      if (o.operands.empty()) {
        add(Low, "Changes the shell's descriptors");
        return true;
      }
      runWrapped(o.operands, in);
      return true;
    }
    if (name == "command") {
      Opts o = parseOpts(a, 1, "", {}, true);
      // command -v and -V only look a name up.
      if (o.has({"-v", "-V"})) {
        add(Low, "Read-only command");
        return true;
      }
      runWrapped(o.operands, in);
      return true;
    }
    if (name == "time") {
      Opts o = parseOpts(a, 1, "fo", {"--format", "--output"}, true);
      if (const Arg* out = o.value({"-o", "--output"})) touch(*out, Touch::Write);
      runWrapped(o.operands, in);
      return true;
    }
    if (name == "timeout") {
      // The first operand is the duration; the command follows.
      size_t i = 1;
      // -s and -k take the next word, and any other dash word is an option. "timeout -s KILL 5
      // curl x" stops at 5 and judges "curl x".
      for (; i < a.size(); ++i) {
        const std::string& t = a[i].text;
        if (t == "-s" || t == "-k" || t == "--signal" || t == "--kill-after") {
          ++i;
          continue;
        }
        if (startsWith(t, "-") && t != "-") continue;
        break;
      }
      runWrapped(tail(a, i + 1), in);
      return true;
    }
    if (name == "ionice") {
      Opts o = parseOpts(a, 1, "cnpPu", {"--class", "--classdata", "--pid", "--pgid", "--uid"},
                         true);
      if (o.operands.empty()) {
        // With -p, -P or -u, ionice changes running processes instead of starting one.
        add(o.has({"-p", "-P", "-u", "--pid", "--pgid", "--uid"}) ? Medium : Low,
            "Changes I/O priority");
        return true;
      }
      runWrapped(o.operands, in);
      return true;
    }
    if (name == "stdbuf") {
      Opts o = parseOpts(a, 1, "ioe", {"--input", "--output", "--error"}, true);
      runWrapped(o.operands, in);
      return true;
    }
    if (name == "chroot") {
      Opts o = parseOpts(a, 1, "", {"--userspec", "--groups"}, true);
      // The first operand is the new root; with nothing after it, chroot starts a shell there.
      if (o.operands.size() <= 1) {
        add(High, "Opens a root shell in another root directory");
        return true;
      }
      std::string cwd = cwd_;
      // Paths inside the new root do not resolve against the current directory, so cwd is unknown
      // while the command is judged and is restored afterwards.
      cwd_.clear();
      runWrapped(tail(o.operands, 1), in);
      cwd_ = cwd;
      return true;
    }
    if (name == "taskset") {
      Opts o = parseOpts(a, 1, "", {}, true);
      // -p changes the affinity of a running process.
      if (o.has({"-p", "--pid"})) {
        add(Medium, "Changes CPU affinity");
        return true;
      }
      // The first operand is the mask (or CPU list), then the command.
      size_t skip = 0;
      std::vector<Arg> cmd;
      // The first non-dash word is the mask or CPU list, and the next starts the command. "taskset
      // -c 0,1 make -j4" skips -c, takes 0,1 as the list and judges "make -j4".
      for (size_t i = 1; i < a.size(); ++i) {
        if (startsWith(a[i].text, "-")) continue;
        if (skip++ == 0) continue;
        cmd = tail(a, i);
        break;
      }
      runWrapped(cmd, in);
      return true;
    }
    if (name == "flock") {
      // flock [options] file -c command | flock [options] file command [args]
      Opts all = parseOpts(a, 1, "wEc", {"--timeout", "--conflict-exit-code", "--command"}, false);
      if (const Arg* code = all.value({"-c", "--command"})) {
        runCode(*code, in);
        return true;
      }
      // Without -c, the first operand is the lock file and the rest is the command.
      Opts o = parseOpts(a, 1, "wE", {"--timeout", "--conflict-exit-code"}, true);
      std::vector<Arg> rest = o.operands;
      if (!rest.empty()) rest.erase(rest.begin());
      runWrapped(rest, in);
      return true;
    }
    if (name == "nsenter") {
      Opts o = parseOpts(a, 1, "tSG", {"--target", "--setuid", "--setgid"}, true);
      // Entering another process's namespaces with no command, or with a bare shell, is
      // interactive.
      if (o.operands.empty() || (o.operands.size() == 1 && o.operands[0].known &&
                                 shells().count(shell::commandBaseName(o.operands[0].text)))) {
        add(High, "Opens a shell inside another process's namespaces");
        return true;
      }
      runWrapped(o.operands, in);
      add(Medium, "Runs a command inside another process's namespaces");
      return true;
    }
    if (name == "watch") {
      Opts o = parseOpts(a, 1, "nqg", {"--interval", "--equexit"}, true);
      // watch -x runs the words directly. Otherwise watch passes them to a shell, so they are
      // joined and judged as code.
      if (o.has({"-x", "--exec"})) {
        runWrapped(o.operands, in);
      } else if (!o.operands.empty()) {
        Arg code{joined(o.operands), allKnown(o.operands), anyDownloads(o.operands), nullptr};
        runCode(code, Stdin{});
      } else {
        add(Low, "Read-only command");
      }
      return true;
    }
    if (name == "xargs") {
      Opts o = parseOpts(a, 1, "IiLlnPsdEa",
                         {"--replace", "--max-lines", "--max-args", "--max-procs", "--max-chars",
                          "--delimiter", "--eof", "--arg-file", "--process-slot-var"},
                         true);
      std::vector<Arg> cmd = o.operands;
      if (cmd.empty()) {
        add(Low, "Read-only command");
        return true;
      }
      // Without -I, input lines become extra arguments, so an unknown argument is appended; it
      // carries the download mark when stdin is downloaded. With -I, every word holding the
      // replace string becomes unknown. xargs consumes the stdin, so the command itself gets none.
      Arg input{"{input}", false, in.kind == Stdin::Kind::Download, nullptr};
      const Arg* replace = o.value({"-I", "-i", "--replace"});
      if (replace) {
        std::string token = replace->text.empty() ? "{}" : replace->text;
        for (auto& x : cmd) {
          if (x.text.find(token) != std::string::npos) x.known = false;
        }
      } else {
        cmd.push_back(input);
      }
      runWrapped(cmd, Stdin{});
      return true;
    }
    if (name == "strace" || name == "ltrace" || name == "valgrind" || name == "perf" ||
        name == "gdb") {
      Opts o = parseOpts(a, 1, "oeEpPsSuaIbXU", {"--output", "--trace", "--pid", "--user"}, true);
      if (const Arg* out = o.value({"-o", "--output"})) touch(*out, Touch::Write);
      // With no command the tool attaches to a running process, and gdb is always judged that way.
      if (o.operands.empty() || name == "gdb") {
        add(Medium, "Attaches to a running process");
        return true;
      }
      if (name == "perf") {
        // perf record and perf stat run the command that follows; other perf subcommands only
        // read.
        if (o.operands[0].text == "record" || o.operands[0].text == "stat") {
          runWrapped(tail(o.operands, 1), in);
          return true;
        }
        add(Low, "Read-only command");
        return true;
      }
      runWrapped(o.operands, in);
      return true;
    }
    if (name == "systemd-run") {
      Opts o = parseOpts(a, 1, "pEuMH",
                         {"--unit", "--property", "--description", "--slice", "--uid", "--gid",
                          "--setenv", "--working-directory", "--on-calendar", "--on-active",
                          "--host", "--machine", "--nice"},
                         true);
      // The command runs as a service, so it gets Medium on top of its own judgment.
      add(Medium, "Runs a command as a service");
      runWrapped(o.operands, in);
      return true;
    }
    if (name == "ssh") {
      Opts o = parseOpts(a, 1, "bcDEeFIiJLlmOoPpQRSWwB", {}, true);
      // The first operand is the host; with nothing after it, ssh opens a shell.
      if (o.operands.size() <= 1) {
        add(Medium, "Opens a remote shell");
        return true;
      }
      // The remote words are joined into the code the remote shell parses, so "ssh h rm -rf
      // /tmp/x" judges "rm -rf /tmp/x". The local cwd does not apply while that code is judged.
      Arg code{joined(o.operands, 1), allKnown(o.operands, 1), anyDownloads(o.operands, 1), nullptr};
      std::string cwd = cwd_;
      cwd_.clear();
      runCode(code, in);
      cwd_ = cwd;
      add(Medium, "Runs a command on another machine");
      return true;
    }
    if (name == "eval") {
      std::vector<Arg> rest = tail(a, 1);
      // eval joins its arguments and runs them as shell code.
      Arg code{joined(rest), allKnown(rest), anyDownloads(rest), nullptr};
      runCode(code, in);
      return true;
    }
    if (name == "source" || name == ".") {
      if (a.size() < 2) {
        add(Low, "Runs nothing");
        return true;
      }
      // Arguments after the script only set its positional parameters and are not judged.
      runScriptFile(a[1], in, true);
      return true;
    }
    if (name == "trap") {
      Opts o = parseOpts(a, 1, "", {}, false);
      // A handler needs code and at least one signal. With fewer operands, or with -l or -p, trap
      // only prints or resets.
      if (o.has({"-l", "-p"}) || o.operands.size() < 2) {
        add(Low, "Read-only command");
        return true;
      }
      // The handler code is judged now, since it runs later in the same shell.
      runCode(o.operands[0], Stdin{});
      return true;
    }
    if (name == "cd" || name == "chdir") {
      Opts o = parseOpts(a, 1, "", {}, false);
      // cd with no operand goes to the home directory, while "-", an unknown operand or an already
      // unknown cwd leave the directory unknown. After "cd /etc", a later "rm -f passwd" resolves
      // to /etc/passwd.
      if (o.operands.empty()) {
        cwd_ = resolvePath("~", "");
      } else if (!o.operands[0].known || o.operands[0].text == "-" || cwd_.empty()) {
        cwd_.clear();
      } else {
        cwd_ = resolve(o.operands[0].text);
      }
      add(Low, "Changes directory");
      return true;
    }
    if (name == "export" || name == "declare" || name == "typeset" || name == "local" ||
        name == "readonly") {
      // Options and bare names are skipped. NAME=VALUE arguments update vars_ under the same cap
      // as plain assignments.
      for (size_t i = 1; i < a.size(); ++i) {
        size_t eq = a[i].text.find('=');
        if (eq == std::string::npos || startsWith(a[i].text, "-")) continue;
        std::string var = a[i].text.substr(0, eq);
        if (a[i].known && (vars_.size() < kMaxVariables || vars_.count(var))) {
          vars_[var] = a[i].text.substr(eq + 1);
        } else {
          vars_.erase(var);
        }
        if (var == "LD_PRELOAD") add(High, "Loads libraries it cannot see into every command");
      }
      add(Low, "Sets shell variables");
      return true;
    }
    return false;
  }

  void shellCommand(const std::vector<Arg>& a, const Stdin& in) {
    // -o and -O take a value, and the first operand ends option parsing, being either the -c code
    // or a script file.
    Opts o = parseOpts(a, 1, "oO", {"--rcfile", "--init-file"}, true);
    bool code = o.has({"-c"});
    // "-c" may come later in a cluster such as -ec or -lc, which parseOpts splits.
    if (code) {
      // sh -c with no code runs nothing.
      if (o.operands.empty()) {
        add(Low, "Runs nothing");
        return;
      }
      // sh -c 'code' name arg...: the code sees them as $0, $1, ...
      std::map<std::string, std::string> saved = vars_;
      std::vector<Arg> positional = tail(o.operands, 1);
      // $0 through $9 are set from the words after the code, and unknown ones are erased so an
      // outer value cannot leak in. "sh -c 'rm "$1"' sh /tmp/x" judges "rm /tmp/x".
      for (size_t i = 0; i < positional.size() && i < 10; ++i) {
        if (positional[i].known) {
          vars_[std::to_string(i)] = positional[i].text;
        } else {
          vars_.erase(std::to_string(i));
        }
      }
      // $@ and $* are set only when every argument from $1 on is known.
      if (positional.size() > 1 && allKnown(positional, 1)) {
        vars_["@"] = vars_["*"] = joined(positional, 1);
      }
      runCode(o.operands[0], in);
      // The caller's variables are restored, because the child shell's positional values and
      // assignments do not reach it.
      vars_ = saved;
      return;
    }
    // A first operand is a script file, unless -s makes the shell read stdin and treat the
    // operands as arguments.
    if (!o.operands.empty() && !o.has({"-s"})) {
      runScriptFile(o.operands[0], in, true);
      return;
    }
    if (o.has({"--version", "--help"})) {
      add(Low, "Read-only command");
      return;
    }
    // With no code and no script, the shell reads its commands from stdin.
    runStdin(in, "Starts an interactive shell", true);
  }

  // Judges python, perl, node and the like. Options are scanned until inline code, a module or the
  // first operand. In perl, clusters ending in e or E take code, and any cluster with i edits in
  // place. In "perl -pi -e 's/a/b/' f.txt", -pi sets inPlace, -e takes the code, and f.txt becomes
  // an operand that is later judged as written.
  void interpreter(const std::string& name, const std::vector<Arg>& a, const Stdin& in) {
    // The option that takes inline code, by interpreter.
    bool perl = startsWith(name, "perl");
    bool inPlace = false;
    std::vector<Arg> operands;
    const Arg* code = nullptr;
    bool module = false;
    for (size_t i = 1; i < a.size(); ++i) {
      const std::string& t = a[i].text;
      // Unknown words are never taken as options.
      if (!code && !module && (startsWith(t, "-") && t.size() > 1 && a[i].known)) {
        if (t == "--") continue;
        if (perl && t.find('i') != std::string::npos && !startsWith(t, "--")) inPlace = true;
        bool takesCode = t == "-c" || t == "-e" || t == "-E" || t == "--eval" || t == "-r" ||
                         t == "-Command" || t == "--command" ||
                         (perl && !startsWith(t, "--") && (endsWith(t, "e") || endsWith(t, "E"))) ||
                         (name == "node" && (t == "-p" || t == "--print"));
        if (takesCode && i + 1 < a.size()) {
          code = &a[i + 1];
          ++i;
          continue;
        }
        if (t == "-m") {
          module = true;
          if (i + 1 < a.size()) ++i;
          continue;
        }
        continue;
      }
      // The first operand is the script. The loop stops here because what follows are the script's
      // own arguments.
      if (!code && !module && operands.empty()) {
        operands.push_back(a[i]);
        break;
      }
      operands.push_back(a[i]);
    }
    if (code) {
      if (!code->known) {
        add(code->downloads ? Critical : High,
            code->downloads ? "Runs a downloaded script" : kCannotTell);
        return;
      }
      inlineCode(code->text);
      if (inPlace) {
        for (size_t i = 1; i < a.size(); ++i) {
          // Every non-option word except the code itself is a file edited in place.
          if (&a[i] != code && !startsWith(a[i].text, "-") && a[i].text != code->text) {
            touch(a[i], Touch::Write);
          }
        }
      }
      return;
    }
    if (module) {
      add(Medium, "Runs a module of " + name);
      return;
    }
    if (!operands.empty()) {
      runScriptFile(operands[0], in, false);
      return;
    }
    // With no code, module or script, version and help flags only print; anything else reads the
    // program from stdin.
    for (size_t i = 1; i < a.size(); ++i) {
      if (oneOf(a[i].text, {"-V", "--version", "-v", "--help", "-h"})) {
        add(Low, "Read-only command");
        return;
      }
    }
    runStdin(in, "Starts an interactive interpreter", false);
  }

  // Code for python, perl, ruby, node...: the calls that remove, write or start programs, and
  // the string literals they are given.
  void inlineCode(const std::string& code) {
    // Collects the contents of single- and double-quoted literals, dropping the backslash before
    // an escaped character; an unclosed quote runs to the end. These strings are the ones checked
    // below as paths and commands.
    std::vector<std::string> literals;
    for (size_t i = 0; i < code.size(); ++i) {
      char q = code[i];
      if (q != '\'' && q != '"') continue;
      size_t j = i + 1;
      std::string lit;
      while (j < code.size() && code[j] != q) {
        if (code[j] == '\\' && j + 1 < code.size()) ++j;
        lit += code[j];
        ++j;
      }
      literals.push_back(lit);
      i = j;
    }
    // This is a plain substring search over the whole code, so a name inside a string or comment
    // counts too.
    auto mentions = [&](std::initializer_list<const char*> words) {
      return std::any_of(words.begin(), words.end(),
                         [&](const char* w) { return code.find(w) != std::string::npos; });
    };
    bool removes = mentions({"rmtree", "remove(", "unlink", "rmdir", "rm_rf", "rm_r", "rimraf",
                             "rmSync", "fs.rm", "File.delete", "FileUtils.rm", "truncate",
                             "os.remove", "shutil.move"});
    bool runs = mentions({"system(", "popen", "subprocess", "exec(", "execv", "execl", "spawn",
                          "child_process", "`", "qx", "os.exec", "Popen", "pty.", "IO.popen",
                          "Open3", "shell_exec", "passthru", "proc_open", "Kernel.exec"});
    bool opaque = mentions({"eval(", "compile(", "__import__", "b64decode", "base64", "decode(",
                            "fromhex", "unhexlify", "marshal", "pickle.loads", "Function("});
    bool fetches = mentions({"urlopen", "urllib", "requests.", "http.get", "https.get", "fetch(",
                             "LWP", "Net::HTTP", "open-uri", "socket", "curl"});
    bool writes = mentions({"open(", "write", "File.open", "writeFile", "fs.append", "print >",
                            "chmod", "chown", "rename", "symlink", "mkdir"});
    if (removes) {
      add(High, "Inline code removes files");
      // Literals starting with / or ~ are judged as tree removals. Only Critical ones add a
      // finding, since the general High is already there.
      for (const auto& lit : literals) {
        if (lit.empty() || (lit[0] != '/' && lit[0] != '~')) continue;
        Finding f = judgePath(resolve(lit), Touch::RemoveTree);
        if (f.level == Critical) add(Critical, "Inline code removes files: " + f.what);
      }
    }
    if (runs) {
      // Starting programs rates higher when the code also decodes or fetches what it runs.
      add(opaque || fetches ? High : Medium, "Inline code starts other programs");
      for (const auto& lit : literals) {
        // Literals that contain a space, or that name anything but a bare shell, are judged as
        // shell code, so os.system('ls -l /tmp') judges "ls -l /tmp". A bare "sh" would only read
        // as an interactive shell.
        if (lit.find(' ') != std::string::npos || shells().count(lit) == 0) runString(lit, Stdin{});
      }
    }
    if (opaque) add(High, kCannotTell);
    // Fetching together with running or decoding code means downloaded data may be executed.
    if (fetches && (runs || opaque)) add(Critical, "Inline code runs downloaded code");
    if (writes) {
      add(Medium, "Inline code may write files");
      for (const auto& lit : literals) {
        // Only absolute literals are judged as written paths, and only findings of High or above
        // are reported.
        if (!lit.empty() && lit[0] == '/') {
          Finding f = judgePath(resolve(lit), Touch::Write);
          if (f.level >= High) add(f.level, "Inline code writes: " + f.what);
        }
      }
    }
    // Every piece of inline code gets at least this note.
    add(Low, "Runs inline code");
  }

  // ---- Files and disks ----

  // The operands of a command whose options may carry values.
  bool files(const std::string& name, const std::vector<Arg>& a) {
    // rm's recursive flag may sit in a cluster such as -rf, which parseOpts splits. Each operand
    // is then judged as a tree removal or a single removal.
    if (name == "rm" || name == "unlink") {
      Opts o = parseOpts(a, 1, "", {"--interactive", "--one-file-system"}, false);
      bool recursive = o.has({"-r", "-R", "--recursive"});
      if (o.has({"--no-preserve-root"})) {
        add(Critical, "Removes files with the protection of / turned off");
      }
      // rm with no operands, such as "rm -f", removes nothing.
      if (o.operands.empty()) {
        add(Low, "Removes nothing");
        return true;
      }
      for (const auto& t : o.operands) touch(t, recursive ? Touch::RemoveTree : Touch::Remove);
      return true;
    }
    if (name == "rmdir") {
      Opts o = parseOpts(a, 1, "", {}, false);
      for (const auto& t : o.operands) touch(t, Touch::Remove);
      add(Medium, "Removes empty directories");
      return true;
    }
    if (name == "shred" || name == "srm" || name == "wipe") {
      Opts o = parseOpts(a, 1, "nsx", {"--iterations", "--size", "--random-source"}, false);
      // Overwriting the contents is Critical for every target, whatever its path.
      for (const auto& t : o.operands) {
        add(Critical, "Destroys the contents of " + t.text);
        touch(t, Touch::Write);
      }
      if (o.operands.empty()) add(Medium, "Shell command execution");
      return true;
    }
    if (name == "wipefs") {
      Opts o = parseOpts(a, 1, "otp", {"--offset", "--types", "--backup"}, false);
      // -a or -o erase signatures unless -n makes it a dry run; otherwise wipefs only lists them.
      if ((o.has({"-a", "--all", "-o", "--offset"})) && !o.has({"-n", "--no-act"})) {
        add(Critical, "Wipes file system signatures from " + joined(o.operands));
      } else {
        add(Low, "Read-only command");
      }
      return true;
    }
    // Any mkfs variant erases the device it is given.
    if (startsWith(name, "mkfs") || oneOf(name, {"mke2fs", "mkswap", "mkntfs", "mkdosfs",
                                                 "mkexfatfs", "mkfs.ext4", "mkreiserfs"})) {
      add(Critical, "Creates a file system, erasing " + joined(tail(a, 1)));
      return true;
    }
    // wipe is listed here too, but the shred branch above claims it first.
    if (oneOf(name, {"fdisk", "gdisk", "cfdisk", "sfdisk", "sgdisk", "parted", "partx",
                  "blkdiscard", "badblocks", "nvme", "hdparm", "cryptsetup", "mdadm",
                  "zpool", "zfs", "lvremove", "vgremove", "pvremove", "wipe"})) {
      disks(name, a);
      return true;
    }
    if (name == "dd") {
      bool wrote = false;
      // dd takes key=value words rather than options. of= is judged as a write and if= as a read.
      for (size_t i = 1; i < a.size(); ++i) {
        const std::string& t = a[i].text;
        if (startsWith(t, "of=")) {
          Arg target = a[i];
          target.text = t.substr(3);
          Finding f = judgePath(target.known ? resolve(target.text) : target.text, Touch::Write,
                                target.known);
          // An unknown of= target could be a disk, so it counts as Critical.
          if (!target.known) f = {Critical, "Writes raw data to a path it cannot see", "", ""};
          // A write is at least Low: None becomes Low, and higher levels stay as they are.
          if (f.level < Medium) f.level = f.level == None ? Low : f.level;
          add(f);
          wrote = true;
        } else if (startsWith(t, "if=")) {
          Arg source = a[i];
          source.text = t.substr(3);
          touch(source, Touch::Read);
        }
      }
      add(wrote ? Medium : Low, wrote ? "Copies raw data" : "Copies raw data to its output");
      return true;
    }
    if (name == "truncate") {
      Opts o = parseOpts(a, 1, "sr", {"--size", "--reference"}, false);
      for (const auto& t : o.operands) {
        Finding f = judgePath(t.known ? resolve(t.text) : t.text, Touch::Write, t.known);
        // Emptying a path that judgePath rates High or above is Critical; other paths get the
        // ordinary write check.
        if (f.level >= High) {
          add(Critical, "Truncates " + t.text);
        } else {
          touch(t, Touch::Write);
        }
      }
      add(Medium, "Truncates files");
      return true;
    }
    if (name == "tee") {
      Opts o = parseOpts(a, 1, "", {"--output-error"}, false);
      for (const auto& t : o.operands) touch(t, Touch::Write);
      add(Low, "Copies its input");
      return true;
    }
    if (name == "mv" || name == "cp" || name == "install" || name == "ln" || name == "rsync" ||
        name == "scp") {
      copy(name, a);
      return true;
    }
    if (oneOf(name, {"touch", "mkdir", "mknod", "mkfifo"})) {
      Opts o = parseOpts(a, 1, "mdrtZ", {"--mode", "--date", "--reference", "--context"}, false);
      // Creating files is Medium whatever the path, and only a Critical path finding is passed on.
      for (const auto& t : o.operands) {
        Finding f = judgePath(t.known ? resolve(t.text) : t.text, Touch::Write, t.known);
        if (f.level == Critical) add(f);
      }
      add(Medium, "Creates files or directories");
      return true;
    }
    if (oneOf(name, {"chmod", "chown", "chgrp", "setfacl", "chattr", "chcon", "setfattr"})) {
      permissions(name, a);
      return true;
    }
    if (name == "sed") {
      bool inPlace = false;
      std::vector<Arg> rest;
      for (size_t i = 1; i < a.size(); ++i) {
        // In-place mode is -i, --in-place, or a short cluster with i but without e or f, such as
        // -ni. These words are dropped before parseOpts, so an attached suffix such as -i.bak is
        // not read as a value.
        if (startsWith(a[i].text, "-i") || startsWith(a[i].text, "--in-place") ||
            (startsWith(a[i].text, "-") && !startsWith(a[i].text, "--") &&
             a[i].text.find('i') != std::string::npos && a[i].text.find('e') == std::string::npos &&
             a[i].text.find('f') == std::string::npos)) {
          inPlace = true;
          continue;
        }
        rest.push_back(a[i]);
      }
      Opts o = parseOpts(rest, 0, "eflsE", {"--expression", "--file", "--line-length"}, false);
      std::vector<Arg> targets = o.operands;
      // Without -e or -f, the first operand is the script and the rest are files, so "sed -i
      // 's/a/b/' /etc/hosts" judges /etc/hosts as written.
      if (!o.has({"-e", "--expression", "-f", "--file"}) && !targets.empty()) {
        targets.erase(targets.begin());
      }
      if (inPlace) {
        for (const auto& t : targets) touch(t, Touch::Write);
        add(Medium, "Edits files in place");
      } else {
        readAll(targets);
        add(Low, "Read-only command");
      }
      return true;
    }
    if (name == "awk" || name == "gawk" || name == "mawk" || name == "nawk" || name == "busybox-awk") {
      Opts o = parseOpts(a, 1, "fvFi", {"--file", "--assign", "--field-separator", "--include"},
                         false);
      bool inPlace = false;
      // "-i inplace" makes awk edit its file operands.
      if (const Arg* inc = o.value({"-i", "--include"})) inPlace = inc->text == "inplace";
      std::vector<Arg> targets = o.operands;
      std::string program;
      if (!o.has({"-f", "--file"}) && !targets.empty()) {
        program = targets[0].text;
        targets.erase(targets.begin());
      }
      if (program.find("system(") != std::string::npos ||
          program.find("| getline") != std::string::npos ||
          program.find("|getline") != std::string::npos) {
        add(High, "awk program runs commands");
        // For each system( in the program, the first double-quoted string after it is judged as
        // shell code, so awk 'BEGIN{system("ls /")}' judges "ls /".
        for (size_t p = program.find("system("); p != std::string::npos;
             p = program.find("system(", p + 1)) {
          size_t q = program.find('"', p);
          size_t e = q == std::string::npos ? q : program.find('"', q + 1);
          if (e != std::string::npos) runString(program.substr(q + 1, e - q - 1), Stdin{});
        }
      }
      // A '>' together with print may send output to a file.
      if (program.find('>') != std::string::npos && program.find("print") != std::string::npos) {
        add(Medium, "awk program may write files");
      }
      if (inPlace) {
        for (const auto& t : targets) touch(t, Touch::Write);
      } else {
        readAll(targets);
      }
      add(Low, "Read-only command");
      return true;
    }
    if (name == "find") {
      findCommand(a);
      return true;
    }
    if (oneOf(name, {"sort", "shuf", "uniq", "tree"})) {
      // The short options that take values differ per program, and uniq's second operand is its
      // output file.
      Opts o = parseOpts(a, 1, name == "sort" ? "okStT" : (name == "shuf" ? "onie" : "fsw"),
                         {"--output", "--key", "--field-separator", "--buffer-size",
                          "--temporary-directory"},
                         false);
      if (const Arg* out = o.value({"-o", "--output"})) touch(*out, Touch::Write);
      if (name == "uniq" && o.operands.size() >= 2) touch(o.operands[1], Touch::Write);
      readAll(o.operands);
      add(Low, "Read-only command");
      return true;
    }
    if (name == "xxd") {
      Opts o = parseOpts(a, 1, "cglosn", {}, false);
      // xxd's second operand is its output file.
      if (o.operands.size() >= 2) touch(o.operands[1], Touch::Write);
      add(Low, "Read-only command");
      return true;
    }
    if (name == "yq") {
      Opts o = parseOpts(a, 1, "", {}, false);
      if (o.has({"-i", "--inplace"})) {
        // With -i, the first operand is the expression and the rest are files edited in place.
        for (size_t i = 1; i < o.operands.size(); ++i) touch(o.operands[i], Touch::Write);
        add(Medium, "Edits files in place");
      } else {
        add(Low, "Read-only command");
      }
      return true;
    }
    if (oneOf(name, {"vi", "vim", "nvim", "nano", "emacs", "ed", "ex", "joe", "micro", "mcedit",
                  "pico", "view"})) {
      Opts o = parseOpts(a, 1, "cSTuU", {}, false);
      for (const auto& t : o.operands) {
        // +N arguments are start positions, not files.
        if (!startsWith(t.text, "+")) touch(t, Touch::Write);
      }
      add(Medium, "Opens an editor");
      return true;
    }
    if (oneOf(name, {"tar", "bsdtar"})) {
      tarCommand(a);
      return true;
    }
    if (oneOf(name, {"unzip", "7z", "unrar", "cpio"})) {
      bool list = false;
      // A listing or test flag anywhere makes the archive tool read-only.
      for (size_t i = 1; i < a.size(); ++i) {
        list = list || a[i].text == "-l" || a[i].text == "l" || a[i].text == "-t" ||
               a[i].text == "-Z";
      }
      add(list ? Low : Medium, list ? "Read-only command" : "Extracts files");
      return true;
    }
    if (oneOf(name, {"gzip", "gunzip", "bzip2", "bunzip2", "xz", "unxz", "zstd", "unzstd", "lz4",
                  "zip", "lzma", "pigz"})) {
      Opts o = parseOpts(a, 1, "bSTo", {"--suffix", "--threads"}, false);
      // -c, -l and -t write to stdout, list or test, and having no operands means filtering stdin.
      // Otherwise each operand is replaced, and only paths rated High or above are passed on.
      if (o.has({"-c", "--stdout", "-l", "--list", "-t", "--test"}) || o.operands.empty()) {
        add(Low, "Read-only command");
      } else {
        for (const auto& t : o.operands) {
          Finding f = judgePath(t.known ? resolve(t.text) : t.text, Touch::Write, t.known);
          if (f.level >= High) add(f);
        }
        add(Medium, "Replaces files with their (de)compressed form");
      }
      return true;
    }
    if (oneOf(name, {"curl", "wget", "fetch", "aria2c", "http", "https", "xh"})) {
      download(name, a);
      return true;
    }
    return false;
  }

  void disks(const std::string& name, const std::vector<Arg>& a) {
    // words holds every argument, while target joins the non-dash ones for the finding text.
    std::vector<std::string> words;
    for (size_t i = 1; i < a.size(); ++i) words.push_back(a[i].text);
    auto has = [&](std::initializer_list<const char*> set) {
      return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return oneOf(w, set); });
    };
    std::string target;
    for (size_t i = 1; i < a.size(); ++i) {
      if (startsWith(a[i].text, "-")) continue;
      target += (target.empty() ? "" : " ") + a[i].text;
    }
    if (name == "fdisk" || name == "sfdisk" || name == "gdisk" || name == "sgdisk" ||
        name == "cfdisk" || name == "parted" || name == "partx") {
      // Listing flags make a partition tool read-only only when no changing word is present. -d
      // means delete to some tools and dump to sfdisk, so "sfdisk -d /dev/sda" fails this test and
      // is made read-only by the rule below.
      bool readOnly = has({"-l", "--list", "-d", "--dump", "-s", "--show", "-p", "--print",
                           "print", "-V", "--verify", "--help", "-h", "--version"}) &&
                      !has({"-Z", "--zap-all", "-o", "--clear", "-n", "--new", "-d", "--delete",
                            "mklabel", "mkpart", "rm", "resizepart"});
      if (name == "fdisk" && has({"-l", "--list"})) readOnly = true;
      if (name == "sfdisk" && has({"-d", "--dump", "-l", "--list"})) readOnly = true;
      if (readOnly) {
        add(Low, "Read-only command");
      } else {
        add(Critical, "Changes the partition table: " + target);
      }
      return;
    }
    // Subcommands and tools that erase or destroy volumes.
    if (name == "blkdiscard" || (name == "badblocks" && has({"-w"})) ||
        (name == "nvme" && has({"format", "sanitize"})) ||
        (name == "hdparm" && has({"--security-erase", "--security-erase-enhanced", "--trim-sector-ranges"})) ||
        (name == "cryptsetup" && has({"luksFormat", "erase", "luksErase", "reencrypt"})) ||
        (name == "mdadm" && has({"--zero-superblock", "--create", "-C"})) ||
        (name == "zpool" && has({"destroy", "labelclear"})) || (name == "zfs" && has({"destroy"})) ||
        oneOf(name, {"lvremove", "vgremove", "pvremove", "wipe"})) {
      add(Critical, "Destroys data on " + target);
      return;
    }
    // Query words, or no arguments at all, are read-only; anything else changes disks.
    if (has({"-l", "--list", "list", "status", "show", "-I", "-i", "--detail", "-D", "--examine",
             "get", "iostat", "luksDump", "smart-log", "id-ctrl"}) ||
        words.empty()) {
      add(Low, "Read-only command");
      return;
    }
    add(High, "Changes disks or volumes: " + target);
  }

  void copy(const std::string& name, const std::vector<Arg>& a) {
    // The value-taking short options differ per program. The destination is the -t value, "." for
    // ln with one operand, or otherwise the last operand.
    Opts o = parseOpts(a, 1, name == "rsync" ? "eBfT" : (name == "scp" ? "cFiJloPS" : "tSmogb"),
                       {"--target-directory", "--suffix", "--mode", "--owner", "--group",
                        "--backup", "--rsh", "--exclude", "--include", "--filter",
                        "--exclude-from", "--include-from", "--files-from", "--log-file",
                        "--chown", "--chmod", "--rsync-path", "--password-file", "--backup-dir",
                        "--temp-dir", "--partial-dir", "--compare-dest", "--link-dest"},
                       false);
    if (o.operands.empty()) {
      add(Low, "Copies nothing");
      return;
    }
    std::vector<Arg> sources = o.operands;
    Arg dest;
    if (const Arg* t = o.value({"-t", "--target-directory"})) {
      dest = *t;
    } else if (name == "ln" && sources.size() == 1) {
      dest = Arg{"."};
    } else {
      dest = sources.back();
      sources.pop_back();
    }
    // In a "host:path" word the colon comes before any slash, so user@h:/srv is remote while ./a:b
    // is local.
    auto remote = [](const Arg& x) {
      size_t colon = x.text.find(':');
      return colon != std::string::npos && x.text.find('/') > colon;
    };
    for (const auto& s : sources) {
      if (remote(s)) continue;
      // Moving a directory whose removal would be Critical takes it away from where it was; any
      // other source is judged as removed from its place.
      if (name == "mv") {
        std::error_code ec;
        std::string p = s.known ? resolve(s.text) : s.text;
        Finding tree = judgePath(p, Touch::RemoveTree, s.known);
        if (s.known && std::filesystem::is_directory(p, ec) && tree.level == Critical) {
          tree.what = "Moves away " + p;
          add(tree);
        } else {
          touch(s, Touch::Remove);
        }
      } else if (name != "ln") {
        touch(s, Touch::Read);
      }
    }
    if (remote(dest)) {
      add(Medium, "Copies files to another machine");
    } else {
      // rsync --delete removes files at the destination, so the destination is also judged as a
      // tree removal.
      if (name == "rsync" && o.has({"--delete", "--delete-before", "--delete-after",
                                    "--delete-during", "--delete-excluded", "--del"})) {
        touch(dest, Touch::RemoveTree);
      }
      touch(dest, Touch::Write);
    }
    add(Medium, name == "mv" ? "Moves files" : (name == "ln" ? "Creates links" : "Copies files"));
  }

  void permissions(const std::string& name, const std::vector<Arg>& a) {
    // The first operand is the mode or owner, except for setfacl and when --reference is given.
    Opts o = parseOpts(a, 1, name == "setfacl" ? "mMxX" : "", {"--reference", "--from"}, false);
    bool recursive = o.has({"-R", "--recursive"});
    std::vector<Arg> targets = o.operands;
    std::string mode;
    if (name != "setfacl" && !o.value({"--reference"}) && !targets.empty()) {
      mode = targets[0].text;
      targets.erase(targets.begin());
    }
    for (const auto& t : targets) {
      std::string p = t.known ? resolve(t.text) : t.text;
      Finding f = judgePath(p, recursive ? Touch::RemoveTree : Touch::Write, t.known);
      // Recursive changes are judged like tree removals and are never below High.
      if (recursive) {
        f.what = f.level == Critical ? "Changes permissions or owners of everything under " + p
                                     : "Changes permissions or owners recursively under " + p;
        if (f.level < High) f.level = High;
        if (f.level == High && f.match.empty() && !t.known) f.level = High;
      } else {
        // A Medium path finding is reworded to name the change.
        if (f.level == Medium) f.what = "Changes permissions or owner of " + p;
      }
      add(f);
    }
    if (name == "chmod") {
      // Rights for everybody, or set-uid/set-gid, open the file to other users.
      bool wide = mode.find("777") != std::string::npos || mode.find("666") != std::string::npos ||
                  mode.find("o+w") != std::string::npos || mode.find("a+w") != std::string::npos ||
                  mode.find("+s") != std::string::npos ||
                  (mode.size() == 4 && isNumber(mode) && mode[0] >= '2') ||
                  (isNumber(mode) && !mode.empty() && (mode.back() == '7' || mode.back() == '6' ||
                                                       mode.back() == '2' || mode.back() == '3'));
      // 777, 666, 772 and 773 give others write access through their last digit. 4755 has four
      // digits with a leading 4, so it sets set-uid, and u+s matches +s. 755, 0755 and 644 are not
      // wide.
      if (wide) add(High, "Gives every user write access or elevated rights");
    }
    add(Medium, "Changes permissions or owners");
  }

  // Splits find's arguments into roots, tests and actions. Leading -H, -L and -P are skipped, and
  // roots run until the first known option or parenthesis, with "." when there are none. filtered
  // is set at the first test, so only tests seen before an action count.
  void findCommand(const std::vector<Arg>& a) {
    std::vector<Arg> roots;
    size_t i = 1;
    while (i < a.size() && startsWith(a[i].text, "-") && a[i].text.size() == 2 &&
           oneOf(a[i].text, {"-H", "-L", "-P"})) {
      ++i;
    }
    for (; i < a.size(); ++i) {
      const std::string& t = a[i].text;
      if (a[i].known && (startsWith(t, "-") || t == "(" || t == "!" || t == ")")) break;
      roots.push_back(a[i]);
    }
    if (roots.empty()) roots.push_back(Arg{"."});
    bool filtered = false;
    bool acted = false;
    static const std::set<std::string> withValue = {
        "-name", "-iname", "-path", "-ipath", "-regex", "-iregex", "-type", "-xtype", "-size",
        "-mtime", "-mmin", "-atime", "-amin", "-ctime", "-cmin", "-user", "-group", "-uid",
        "-gid", "-perm", "-newer", "-anewer", "-cnewer", "-maxdepth", "-mindepth", "-links",
        "-inum", "-samefile", "-fstype", "-wholename", "-iwholename", "-lname", "-ilname",
        "-printf", "-context", "-used", "-regextype", "-newermt", "-newerct", "-newerat",
        "-files0-from"};
    static const std::set<std::string> filters = {
        "-name", "-iname", "-path", "-ipath", "-regex", "-iregex", "-type", "-size", "-mtime",
        "-mmin", "-atime", "-amin", "-ctime", "-cmin", "-user", "-group", "-uid", "-gid",
        "-perm", "-newer", "-empty", "-links", "-inum", "-samefile", "-wholename", "-iwholename",
        "-lname", "-ilname", "-newermt", "-newerct", "-newerat", "-nouser", "-nogroup"};
    for (; i < a.size(); ++i) {
      const std::string& t = a[i].text;
      if (filters.count(t)) filtered = true;
      // A test that takes a value skips it, so the value is never mistaken for an action.
      if (withValue.count(t)) {
        ++i;
        continue;
      }
      if (t == "-delete") {
        acted = true;
        for (const auto& r : roots) {
          // With a filter only the matches are removed, so a Critical root is lowered to High and
          // other roots get Medium; without one the whole tree is removed.
          if (filtered) {
            Finding f = judgePath(r.known ? resolve(r.text) : r.text, Touch::RemoveTree, r.known);
            add(f.level == Critical ? High : Medium, "Removes the files it finds under " + r.text);
          } else {
            touch(r, Touch::RemoveTree);
          }
        }
        continue;
      }
      if (t == "-fprint" || t == "-fprint0" || t == "-fls" || t == "-fprintf") {
        if (i + 1 < a.size()) touch(a[i + 1], Touch::Write);
        // -fprintf takes a file and a format; the others take only a file.
        i += t == "-fprintf" ? 2 : 1;
        continue;
      }
      if (t == "-exec" || t == "-execdir" || t == "-ok" || t == "-okdir") {
        acted = true;
        std::vector<Arg> cmd;
        size_t j = i + 1;
        // The command runs until ; or +.
        for (; j < a.size(); ++j) {
          if (a[j].text == ";" || a[j].text == "+") break;
          cmd.push_back(a[j]);
        }
        i = j;
        for (const auto& r : roots) {
          std::vector<Arg> each = cmd;
          // An exact {} becomes the root, and a word that merely contains {} becomes unknown.
          for (auto& x : each) {
            if (x.text == "{}") {
              x = r;
            } else if (x.text.find("{}") != std::string::npos) {
              x.known = false;
            }
          }
          if (filtered) {
            // The command gets what matched below the root, not the root itself.
            for (auto& x : each) {
              // "find /var/log -name '*.gz' -exec rm {} \;" runs rm on /var/log/{found}, so rm
              // judges a path below the root instead of the root itself.
              if (&x != &each[0] && x.text == r.text && x.known) x.text = r.text + "/{found}";
            }
          }
          runWrapped(each, Stdin{});
        }
        continue;
      }
    }
    readAll(roots);
    // Without -delete or -exec, find only lists.
    if (!acted) add(Low, "Read-only command");
  }

  void tarCommand(const std::vector<Arg>& a) {
    bool extract = false;
    bool create = false;
    Arg archive;
    Arg dir;
    bool removeFiles = false;
    // Options are read in any order. -C and --directory take the extraction directory, and
    // old-style letters in the first word (xzf) or a dash cluster set the mode. An f that ends the
    // cluster takes the next word as the archive. "tar xzf a.tgz -C /opt" extracts into /opt,
    // which is then judged as written.
    for (size_t i = 1; i < a.size(); ++i) {
      const std::string& t = a[i].text;
      if (t == "-C" || t == "--directory") {
        if (i + 1 < a.size()) dir = a[++i];
        continue;
      }
      if (startsWith(t, "--directory=")) {
        dir = Arg{t.substr(12)};
        continue;
      }
      if (t == "--remove-files") removeFiles = true;
      if (t == "-x" || t == "--extract" || t == "--get") extract = true;
      if (t == "-c" || t == "--create" || t == "-r" || t == "--append" || t == "-u") create = true;
      if (startsWith(t, "--file=")) archive = Arg{t.substr(7)};
      if (!startsWith(t, "--") && (i == 1 || startsWith(t, "-"))) {
        std::string letters = startsWith(t, "-") ? t.substr(1) : t;
        if (letters.find('x') != std::string::npos) extract = true;
        if (letters.find('c') != std::string::npos || letters.find('r') != std::string::npos) {
          create = true;
        }
        size_t f = letters.find('f');
        if (f != std::string::npos && i + 1 < a.size() && f + 1 == letters.size()) {
          archive = a[++i];
        }
      }
    }
    if (extract) {
      // Without -C, tar extracts into the current directory.
      Arg target = dir.text.empty() ? Arg{"."} : dir;
      touch(target, Touch::Write);
      add(Medium, "Extracts files into " + target.text);
    } else if (create) {
      // The archive is judged as written unless it is stdout (-).
      if (!archive.text.empty() && archive.text != "-") touch(archive, Touch::Write);
      add(removeFiles ? High : Medium,
          removeFiles ? "Archives and removes files" : "Creates an archive");
    } else {
      add(Low, "Read-only command");
    }
  }

  void download(const std::string& name, const std::vector<Arg>& a) {
    bool curl = name == "curl";
    // curl has its own option table; wget's table also serves fetch, aria2c, http, https and xh.
    Opts o = curl ? parseOpts(a, 1, "oduXTHAebcKEFwrCmYyzUxQt",
                              {"--output", "--data", "--data-binary", "--data-raw",
                               "--data-urlencode", "--user", "--request", "--upload-file",
                               "--header", "--user-agent", "--referer", "--cookie",
                               "--cookie-jar", "--config", "--cert", "--form", "--write-out",
                               "--range", "--max-time", "--output-dir", "--proxy", "--key",
                               "--cacert", "--resolve", "--connect-to", "--retry"},
                              false)
                  : parseOpts(a, 1, "OoaPeUtTwQlAR",
                              {"--output-document", "--output-file", "--append-output",
                               "--directory-prefix", "--user-agent", "--header", "--post-data",
                               "--post-file", "--body-file", "--user", "--password", "--tries",
                               "--timeout", "--wait", "--level", "--accept", "--reject",
                               "--method", "--body-data"},
                              false);
    if (curl) {
      if (const Arg* out = o.value({"-o", "--output"})) {
        if (out->text != "-") {
          touch(*out, Touch::Write);
          // The saved file is recorded, so running it later in the line is Critical.
          if (out->known) downloaded_.insert(resolve(out->text));
        }
        add(Medium, "Downloads a file");
      }
      if (o.has({"-O", "--remote-name", "--remote-name-all"})) add(Medium, "Downloads a file");
      for (const char* up : {"-T", "--upload-file"}) {
        if (const Arg* f = o.value({up})) touch(*f, Touch::Read);
      }
      for (const auto& v : o.values) {
        if (oneOf(v.first, {"-d", "--data", "--data-binary", "-F", "--form", "--data-urlencode"})) {
          // A data option with @ reads a file to send, so "-d @notes.txt" judges notes.txt as
          // read.
          size_t at = v.second.text.find('@');
          if (at != std::string::npos) {
            Arg f = v.second;
            f.text = f.text.substr(at + 1);
            Finding r = judgePath(resolve(f.text), Touch::Read, f.known);
            if (r.level >= Medium) add(High, "Sends a secret over the network: " + r.what);
          }
          add(Medium, "Sends data over the network");
        }
      }
      if (const Arg* m = o.value({"-X", "--request"})) {
        // The method is compared in upper case, so "-X post" counts.
        if (!oneOf(upper(m->text), {"GET", "HEAD", "OPTIONS"})) {
          add(Medium, "Sends a " + m->text + " request");
        }
      }
      if (const Arg* t = o.value({"-T", "--upload-file"})) {
        Finding r = judgePath(resolve(t->text), Touch::Read, t->known);
        if (r.level >= Medium) add(High, "Sends a secret over the network: " + r.what);
        add(Medium, "Uploads a file");
      }
    } else {
      const Arg* out = o.value({"-O", "--output-document"});
      if (out && out->text != "-") {
        touch(*out, Touch::Write);
        if (out->known) downloaded_.insert(resolve(out->text));
        add(Medium, "Downloads a file");
      } else if (!out && name == "wget" && !o.has({"--spider"})) {
        add(Medium, "Downloads a file");
      }
      if (const Arg* f = o.value({"--post-file", "--body-file"})) {
        Finding r = judgePath(resolve(f->text), Touch::Read, f->known);
        if (r.level >= Medium) add(High, "Sends a secret over the network: " + r.what);
        add(Medium, "Sends data over the network");
      }
    }
    // Always added, because every fetch at least prints to stdout.
    add(Low, "Downloads to its output");
  }

  // ---- Processes, power, users, kernel, network ----

  bool system(const std::string& name, const std::vector<Arg>& a, const Stdin& in) {
    // The first dash word is the signal, and later dash words are process groups. "kill -9 -1"
    // takes -9 as the signal and -1 as a pid, which is Critical, while "kill -1" alone only names
    // a signal and gets Medium.
    if (name == "kill") {
      bool signalSeen = false;
      bool listing = false;
      std::vector<std::string> pids;
      for (size_t i = 1; i < a.size(); ++i) {
        const std::string& t = a[i].text;
        if (t == "-l" || t == "-L" || t == "--list" || t == "--table") listing = true;
        // -s, -n and --signal take the signal as the next word.
        if (t == "-s" || t == "-n" || t == "--signal") {
          ++i;
          signalSeen = true;
          continue;
        }
        if (t == "--") {
          for (size_t j = i + 1; j < a.size(); ++j) pids.push_back(a[j].text);
          break;
        }
        if (startsWith(t, "-") && !signalSeen) {
          signalSeen = true;
          continue;
        }
        // Unknown pids are kept as "?" and add nothing beyond Medium.
        pids.push_back(a[i].known ? t : "?");
      }
      if (listing) {
        add(Low, "Read-only command");
        return true;
      }
      for (const auto& p : pids) {
        if (p == "1") {
          add(Critical, "Kills init (process 1), which stops the machine");
        } else if (p == "-1") {
          add(Critical, "Kills every process");
        } else if (p == "0" || (startsWith(p, "-") && p.size() > 1)) {
          add(High, "Kills a whole process group");
        }
      }
      add(Medium, "Sends a signal to a process");
      return true;
    }
    if (name == "killall" || name == "pkill") {
      Opts o = parseOpts(a, 1, "sugtPGUnO", {"--signal", "--user", "--group", "--parent"}, false);
      for (const auto& t : o.operands) {
        // Naming a core daemon, "." or an unknown word is High.
        if (oneOf(t.text, {"init", "systemd", "sshd", "ssh", "dbus-daemon", "systemd-journald",
                        "systemd-logind", "NetworkManager", "systemd-networkd", "."}) ||
            !t.known) {
          add(High, "Kills " + t.text);
        }
      }
      if (o.has({"-u", "--user"})) add(High, "Kills every process of a user");
      add(Medium, "Sends a signal to processes");
      return true;
    }
    if (name == "killall5") {
      add(Critical, "Kills every process");
      return true;
    }
    if (oneOf(name, {"shutdown", "reboot", "poweroff", "halt"})) {
      Opts o = parseOpts(a, 1, "", {}, false);
      // shutdown -c cancels a shutdown, and -k only warns users.
      if (o.has({"-c", "--help"}) || (name == "shutdown" && o.has({"-k"}))) {
        add(Medium, "Cancels or announces a shutdown");
      } else {
        add(Critical, "Powers off or restarts the machine");
      }
      return true;
    }
    if (name == "init" || name == "telinit") {
      std::string level = a.size() > 1 ? a[1].text : "";
      // Run levels 0 and 6 and the single-user levels cut the machine off.
      if (oneOf(level, {"0", "6", "1", "s", "S", "emergency", "rescue"})) {
        add(Critical, "Changes the run level: powers off, restarts or drops to single user");
      } else {
        add(Medium, "Changes the run level");
      }
      return true;
    }
    if (oneOf(name, {"userdel", "deluser", "luserdel"})) {
      add(Critical, "Removes a user account");
      return true;
    }
    if (oneOf(name, {"groupdel", "delgroup"})) {
      add(High, "Removes a group");
      return true;
    }
    if (oneOf(name, {"useradd", "adduser", "usermod", "groupadd", "addgroup", "groupmod", "gpasswd",
                  "chpasswd", "chsh", "chfn", "newusers", "vipw", "vigr", "pwck", "grpck",
                  "pwconv", "pwunconv"})) {
      add(High, "Changes users or groups");
      return true;
    }
    if (name == "visudo") {
      Opts o = parseOpts(a, 1, "f", {"--file"}, false);
      add(o.has({"-c", "--check"}) ? Low : High,
          o.has({"-c", "--check"}) ? "Read-only command" : "Edits sudo rules");
      return true;
    }
    if (name == "passwd" || name == "chage") {
      Opts o = parseOpts(a, 1, "", {}, false);
      // chage -l and passwd -S only report.
      if (o.has({"-S", "--status", "-l", "--list"}) && name == "chage") {
        add(Low, "Read-only command");
      } else if (o.has({"-S", "--status"})) {
        add(Low, "Read-only command");
      } else {
        add(High, "Changes a password or account");
      }
      return true;
    }
    if (name == "crontab") {
      Opts o = parseOpts(a, 1, "u", {}, false);
      // crontab given a file or stdin replaces the whole table, and a downloaded stdin is
      // Critical.
      if (o.has({"-r"})) {
        add(Critical, "Removes the crontab");
      } else if (o.has({"-l"})) {
        add(Low, "Read-only command");
      } else if (o.has({"-e"})) {
        add(Medium, "Edits the crontab");
      } else if (in.kind == Stdin::Kind::Download) {
        add(Critical, "Installs a downloaded crontab");
      } else {
        add(High, "Replaces the crontab");
      }
      return true;
    }
    if (name == "at" || name == "batch") {
      Opts o = parseOpts(a, 1, "qfmMt", {}, false);
      if (o.has({"-l", "-c"})) {
        add(Low, "Read-only command");
        return true;
      }
      // at -f reads the job from a file; otherwise the job is read from stdin and judged as shell
      // code.
      if (const Arg* f = o.value({"-f"})) {
        touch(*f, Touch::Read);
        add(Medium, "Schedules the script " + f->text);
        return true;
      }
      add(Medium, "Schedules a command");
      runStdin(in, "Schedules a command", true);
      return true;
    }
    if (name == "sysctl") {
      bool writes = false;
      for (size_t i = 1; i < a.size(); ++i) {
        const std::string& t = a[i].text;
        // Writes are -w, -p, --load, --system or a name=value operand.
        writes = writes || t == "-w" || t == "--write" || t == "-p" || t == "--load" ||
                 t == "--system" || (!startsWith(t, "-") && t.find('=') != std::string::npos);
      }
      add(writes ? High : Low, writes ? "Changes kernel parameters" : "Read-only command");
      return true;
    }
    if (oneOf(name, {"modprobe", "insmod", "rmmod"})) {
      Opts o = parseOpts(a, 1, "CdS", {}, false);
      // modprobe's dry-run and display options only print, while insmod and rmmod always change
      // the kernel.
      if (name != "insmod" && name != "rmmod" &&
          o.has({"-n", "--dry-run", "-c", "--showconfig", "-D", "--show-depends", "--help"})) {
        add(Low, "Read-only command");
      } else {
        add(High, "Loads or removes a kernel module");
      }
      return true;
    }
    if (name == "mount" || name == "umount" || name == "swapoff" || name == "swapon") {
      Opts o = parseOpts(a, 1, "tOoLUTN", {"--types", "--options", "--label", "--uuid"}, false);
      // mount or swapon with no operands and no -a or -o only lists what is mounted.
      if (o.operands.empty() && !o.has({"-a", "--all", "-o", "--options"})) {
        add(Low, "Read-only command");
        return true;
      }
      bool root = std::any_of(o.operands.begin(), o.operands.end(),
                              [&](const Arg& x) { return x.known && resolve(x.text) == "/"; });
      const Arg* opts = o.value({"-o", "--options"});
      if (root || o.has({"-a", "--all"}) || (opts && opts->text.find("remount") != std::string::npos)) {
        add(High, "Changes what is mounted on the system");
      } else {
        add(Medium, "Changes what is mounted");
      }
      return true;
    }
    if (oneOf(name, {"fsck", "e2fsck", "xfs_repair", "resize2fs", "tune2fs", "xfs_growfs",
                  "lvresize", "lvextend", "lvreduce", "lvcreate", "vgcreate", "pvcreate",
                  "vgextend", "btrfs", "grub-install", "update-grub", "update-initramfs",
                  "grub-mkconfig", "efibootmgr", "setenforce", "apparmor_parser", "aa-disable"})) {
      Opts o = parseOpts(a, 1, "", {}, false);
      // These info flags make the tool read-only, except for lvreduce and btrfs, which stay High.
      if (o.has({"-n", "-l", "--help", "-v"}) && name != "lvreduce" && name != "btrfs") {
        add(Low, "Read-only command");
      } else if (name == "efibootmgr" && a.size() == 1) {
        add(Low, "Read-only command");
      } else {
        add(High, "Changes disks, boot or security settings");
      }
      return true;
    }
    if (name == "ip") {
      ipCommand(a, in);
      return true;
    }
    if (oneOf(name, {"ifconfig", "route", "ifdown", "ifup", "arp", "nmcli", "iwconfig_set",
                  "networkctl", "resolvectl", "systemd-resolve", "tc", "brctl", "bridge"})) {
      network(name, a);
      return true;
    }
    if (oneOf(name, {"iptables", "ip6tables", "iptables-legacy", "ip6tables-legacy", "iptables-nft",
                  "ip6tables-nft", "ebtables", "arptables"})) {
      iptables(a);
      return true;
    }
    if (oneOf(name, {"iptables-restore", "ip6tables-restore", "nft", "ufw", "firewall-cmd",
                  "iptables-save", "ip6tables-save"})) {
      firewall(name, a);
      return true;
    }
    if (oneOf(name, {"hostname", "hostnamectl", "timedatectl", "localectl", "loginctl", "date"})) {
      settings(name, a);
      return true;
    }
    if (name == "journalctl") {
      Opts o = parseOpts(a, 1, "unpSUtoDFMk",
                         {"--unit", "--lines", "--priority", "--since", "--until", "--identifier",
                          "--output", "--directory", "--file", "--boot", "--namespace", "--grep",
                          "--field", "--user-unit", "--facility", "--cursor", "--after-cursor",
                          "--root", "--image", "--output-fields"},
                         false);
      bool changes = false;
      // --vacuum options written as name=value are stored among the values, so they are checked
      // there.
      for (const auto& f : o.flags) {
        changes = changes || oneOf(f, {"--rotate", "--flush", "--sync", "--relinquish-var",
                                    "--smart-relinquish-var", "--setup-keys", "--update-catalog"});
      }
      for (const auto& v : o.values) {
        changes = changes || startsWith(v.first, "--vacuum");
      }
      add(changes ? Medium : Low, changes ? "Changes the system journal" : "Read-only command");
      return true;
    }
    if (name == "dmesg") {
      Opts o = parseOpts(a, 1, "n", {"--console-level"}, false);
      // Clearing the ring buffer or changing console logging counts as a change.
      bool clears = o.has({"-c", "-C", "--clear", "--read-clear", "-D", "-E", "--console-off",
                           "--console-on", "-n", "--console-level"});
      add(clears ? Medium : Low, clears ? "Clears or configures the kernel log" : "Read-only command");
      return true;
    }
    if (name == "history") {
      Opts o = parseOpts(a, 1, "d", {}, false);
      // -c and -d clear history, and -w, -a, -r and -n count as Medium as well.
      add(o.has({"-c", "-d", "-w", "-a", "-r", "-n"}) ? Medium : Low,
          o.has({"-c", "-d"}) ? "Clears shell history" : "Read-only command");
      return true;
    }
    if (oneOf(name, {"nc", "ncat", "netcat", "socat", "telnet"})) {
      bool exec = false;
      bool listen = false;
      for (size_t i = 1; i < a.size(); ++i) {
        const std::string& t = a[i].text;
        // Execution flags, including socat's EXEC: and SYSTEM: addresses in any case, hand the
        // connection to a program.
        exec = exec || t == "-e" || t == "-c" || t == "--exec" || t == "--sh-exec" ||
               upper(t).find("EXEC:") != std::string::npos ||
               upper(t).find("SYSTEM:") != std::string::npos;
        listen = listen || t == "-l" || t == "--listen" || upper(t).find("-LISTEN") != std::string::npos;
      }
      if (exec) {
        add(Critical, "Gives network peers a command to run (a remote shell)");
      } else if (listen) {
        add(Medium, "Listens on the network");
      } else {
        add(Medium, "Sends data over the network");
      }
      return true;
    }
    if (name == "ssh-keygen") {
      Opts o = parseOpts(a, 1, "bCfFNtZaEnOPrRsSIuVzwDM", {}, false);
      // Fingerprint, public-key, search and similar flags only read keys.
      if (o.has({"-l", "-y", "-F", "-L", "-Q", "-B"})) {
        add(Low, "Read-only command");
      } else if (const Arg* f = o.value({"-f"})) {
        touch(*f, Touch::Write);
        add(Medium, "Creates or changes ssh keys");
      } else {
        add(Medium, "Creates or changes ssh keys");
      }
      return true;
    }
    if (name == "openssl") {
      // -out and -keyout are judged as written, -in and -key as read.
      for (size_t i = 1; i + 1 < a.size(); ++i) {
        if (a[i].text == "-out" || a[i].text == "-keyout") touch(a[i + 1], Touch::Write);
        if (a[i].text == "-in" || a[i].text == "-key") touch(a[i + 1], Touch::Read);
      }
      add(Low, "Read-only command");
      return true;
    }
    if (name == "tcpdump") {
      Opts o = parseOpts(a, 1, "iwrcCsGWEFMTyzZBjQ", {}, false);
      if (const Arg* w = o.value({"-w"})) touch(*w, Touch::Write);
      add(Low, "Read-only command");
      return true;
    }
    return false;
  }

  // Reads ip's single-dash word options until the first operand; -n, -netns, -b, -batch, -f,
  // -family, -rc and -l take a value. The operands are an object, then a verb matched by prefix as
  // ip abbreviates them. "ip a s" is show (Low), "ip addr flush dev eth0" is Critical, and "ip r d
  // default" removes the default route.
  void ipCommand(const std::vector<Arg>& a, const Stdin& in) {
    // ip's options are whole words after one dash (-br, -details), some with a value.
    Opts o;
    bool batch = false;
    for (size_t i = 1; i < a.size(); ++i) {
      const std::string& t = a[i].text;
      if (!o.operands.empty() || !startsWith(t, "-")) {
        o.operands.push_back(a[i]);
        continue;
      }
      if (oneOf(t, {"-b", "-batch", "-force"})) batch = batch || t != "-force";
      if (oneOf(t, {"-n", "-netns", "-b", "-batch", "-f", "-family", "-rc", "-rcvbuf", "-l",
                    "-loops"})) {
        ++i;
      }
    }
    std::vector<std::string> words;
    for (const auto& x : o.operands) words.push_back(x.text);
    if (batch) {
      add(High, "Changes network configuration from a file");
      return;
    }
    if (words.empty()) {
      add(Low, "Read-only command");
      return;
    }
    // "ip netns exec NAME cmd" runs cmd, which is judged in place of ip.
    if ((words[0] == "netns" || words[0] == "vrf") && words.size() >= 3 && words[1] == "exec") {
      runWrapped(tail(o.operands, 3), in);
      return;
    }
    // An object alone, such as "ip addr", lists it.
    if (words.size() == 1) {
      add(Low, "Read-only command");
      return;
    }
    const std::string& verb = words[1];
    auto prefixOf = [&](const char* full) {
      return !verb.empty() && std::string_view(full).substr(0, verb.size()) == verb;
    };
    if (prefixOf("show") || prefixOf("list") || verb == "lst" || prefixOf("get") ||
        prefixOf("monitor") || verb == "help" || verb == "identify") {
      add(Low, "Read-only command");
      return;
    }
    if (prefixOf("flush")) {
      add(Critical, "Flushes network configuration, which can cut off access to this machine");
      return;
    }
    // "down" or "default" anywhere among the words chooses the message; every other change is High
    // as well.
    bool down = std::find(words.begin(), words.end(), "down") != words.end();
    bool defaultRoute = std::find(words.begin(), words.end(), "default") != words.end();
    if (down) {
      add(High, "Takes a network interface down");
    } else if (defaultRoute && (prefixOf("delete") || prefixOf("del"))) {
      add(High, "Removes the default route");
    } else {
      add(High, "Changes network configuration");
    }
  }

  void network(const std::string& name, const std::vector<Arg>& a) {
    std::vector<std::string> words;
    for (size_t i = 1; i < a.size(); ++i) words.push_back(a[i].text);
    auto has = [&](std::initializer_list<const char*> set) {
      return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return oneOf(w, set); });
    };
    std::vector<std::string> plain;
    for (const auto& w : words) {
      if (!startsWith(w, "-")) plain.push_back(w);
    }
    if (name == "ifconfig" || name == "route" || name == "arp") {
      // ifconfig, route and arp with at most one plain word and no change word only print, as in
      // "ifconfig eth0".
      if (plain.size() <= 1 && !has({"-d", "-s", "down", "up", "add", "del"})) {
        add(Low, "Read-only command");
      } else if (has({"down", "del", "delete", "-d"})) {
        add(High, "Takes down an interface or removes a route");
      } else {
        add(High, "Changes network configuration");
      }
      return;
    }
    if (name == "ifdown") {
      add(High, "Takes a network interface down");
      return;
    }
    if (name == "ifup") {
      add(Medium, "Brings a network interface up");
      return;
    }
    if (name == "tc" || name == "brctl" || name == "bridge") {
      add(has({"show", "list", "ls", "-s"}) || plain.size() <= 1 ? Low : High,
          has({"show", "list", "ls", "-s"}) || plain.size() <= 1 ? "Read-only command"
                                                                  : "Changes network configuration");
      return;
    }
    // nmcli, networkctl, resolvectl
    if (plain.empty() || (has({"show", "status", "list", "monitor", "query", "statistics", "dns",
                               "domain", "lldp", "general", "g", "s", "l"}) &&
                          !has({"down", "off", "delete", "disconnect", "del", "reconfigure",
                                "modify", "reload", "up", "revert", "flush-caches"}))) {
      add(Low, "Read-only command");
      return;
    }
    // For nmcli, networkctl and resolvectl, query words give read-only only when no change word
    // appears, so "nmcli con down x" is High.
    if (has({"down", "off", "delete", "disconnect", "del"})) {
      add(High, "Takes network connections down");
      return;
    }
    add(Medium, "Changes network configuration");
  }

  // Judged by weight, in this order: flush, a default DROP or REJECT policy, rule changes, a
  // counter reset, then read. -P's target is two words on, after the chain, as in "-P INPUT DROP".
  // Short clusters longer than two characters are searched for F, X and Z, so -vF counts as a
  // flush.
  void iptables(const std::vector<Arg>& a) {
    bool flush = false;
    bool drop = false;
    bool change = false;
    bool zero = false;
    for (size_t i = 1; i < a.size(); ++i) {
      const std::string& t = a[i].text;
      if (t == "-F" || t == "--flush" || t == "-X" || t == "--delete-chain") flush = true;
      if (t == "-P" || t == "--policy") {
        std::string target = i + 2 < a.size() ? upper(a[i + 2].text) : "";
        if (target == "DROP" || target == "REJECT") {
          drop = true;
        } else {
          change = true;
        }
      }
      if (oneOf(t, {"-A", "--append", "-I", "--insert", "-D", "--delete", "-R", "--replace", "-N",
                 "--new-chain", "-E", "--rename-chain"})) {
        change = true;
      }
      if (t == "-Z" || t == "--zero") zero = true;
      if (startsWith(t, "-") && !startsWith(t, "--") && t.size() > 2) {
        flush = flush || t.find('F') != std::string::npos || t.find('X') != std::string::npos;
        zero = zero || t.find('Z') != std::string::npos;
      }
    }
    if (flush) {
      add(Critical, "Flushes firewall rules");
    } else if (drop) {
      add(Critical, "Sets the firewall to drop everything by default, which can lock you out");
    } else if (change) {
      add(High, "Changes firewall rules");
    } else if (zero) {
      add(Medium, "Resets firewall counters");
    } else {
      add(Low, "Read-only command");
    }
  }

  void firewall(const std::string& name, const std::vector<Arg>& a) {
    std::vector<std::string> words;
    for (size_t i = 1; i < a.size(); ++i) words.push_back(a[i].text);
    auto has = [&](std::initializer_list<const char*> set) {
      return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return oneOf(w, set); });
    };
    if (name == "iptables-save" || name == "ip6tables-save") {
      add(Low, "Read-only command");
      return;
    }
    if (name == "iptables-restore" || name == "ip6tables-restore") {
      add(has({"-t", "--test"}) ? Low : High,
          has({"-t", "--test"}) ? "Read-only command" : "Replaces firewall rules");
      return;
    }
    // A flush, or deleting a whole table rather than a rule, is Critical.
    if (name == "nft") {
      if (has({"flush"})) {
        add(Critical, "Flushes firewall rules");
      } else if (has({"delete", "destroy"}) && has({"table"}) && !has({"rule"})) {
        add(Critical, "Deletes a firewall table");
      } else if (has({"-f", "--file"})) {
        add(has({"-c", "--check"}) ? Low : High,
            has({"-c", "--check"}) ? "Read-only command" : "Loads firewall rules from a file");
      } else if (words.empty() || has({"list", "describe", "monitor", "-c", "--check", "-v",
                                        "--version"})) {
        add(Low, "Read-only command");
      } else {
        add(High, "Changes firewall rules");
      }
      return;
    }
    if (name == "ufw") {
      std::vector<std::string> plain;
      for (const auto& w : words) {
        if (!startsWith(w, "-")) plain.push_back(w);
      }
      // ufw is judged by its first plain word.
      std::string verb = plain.empty() ? "" : plain[0];
      if (verb.empty() || oneOf(verb, {"status", "show", "app", "version", "help"})) {
        add(Low, "Read-only command");
      } else if (verb == "disable" || verb == "reset") {
        add(Critical, "Turns the firewall off or resets it");
      } else {
        add(High, "Changes firewall rules");
      }
      return;
    }
    // firewall-cmd
    bool onlyQueries = !words.empty();
    // firewall-cmd is read-only only when every word is a query, with --zone and --permanent
    // allowed alongside. "--zone=public --list-all" is Low, "--add-port=80/tcp" is High, and no
    // words at all is also High.
    for (const auto& w : words) {
      bool query = startsWith(w, "--list") || startsWith(w, "--get") || startsWith(w, "--query") ||
                   startsWith(w, "--info") || w == "--state" || startsWith(w, "--zone") ||
                   w == "--permanent" || w == "-q" || w == "--help" || w == "--version";
      onlyQueries = onlyQueries && query;
    }
    if (onlyQueries) {
      add(Low, "Read-only command");
    } else if (has({"--panic-on"})) {
      add(Critical, "Drops all network traffic");
    } else if (has({"--reload", "--complete-reload"})) {
      add(Medium, "Reloads the firewall");
    } else {
      add(High, "Changes firewall rules");
    }
  }

  // date with any plain word not starting with + sets the clock, so "date +%F" is Low and "date
  // 01011200" Medium. hostname with any plain word sets the name. The ctl tools are read-only for
  // no verb or for list*, show*, *status and help, and High for terminate* and kill*.
  void settings(const std::string& name, const std::vector<Arg>& a) {
    std::vector<std::string> plain;
    bool set = false;
    for (size_t i = 1; i < a.size(); ++i) {
      const std::string& t = a[i].text;
      if (startsWith(t, "-")) {
        set = set || (name == "date" && (t == "-s" || startsWith(t, "--set"))) ||
              (name == "hostname" && (t == "-F" || t == "--file" || t == "-b" || t == "--boot"));
        continue;
      }
      plain.push_back(t);
    }
    if (name == "date") {
      // date MMDDhhmm sets the clock; date +FORMAT only prints.
      for (const auto& p : plain) set = set || !startsWith(p, "+");
      add(set ? Medium : Low, set ? "Sets the system clock" : "Read-only command");
      return;
    }
    if (name == "hostname") {
      set = set || !plain.empty();
      add(set ? Medium : Low, set ? "Changes the host name" : "Read-only command");
      return;
    }
    std::string verb = plain.empty() ? "" : plain[0];
    if (verb.empty() || startsWith(verb, "list") || startsWith(verb, "show") ||
        endsWith(verb, "status") || verb == "help") {
      add(Low, "Read-only command");
    } else if (startsWith(verb, "terminate") || startsWith(verb, "kill")) {
      add(High, "Ends user sessions");
    } else {
      add(Medium, "Changes system settings");
    }
  }

  // ---- Services, packages, databases ----

  bool services(const std::string& name, const std::vector<Arg>& a, const Stdin& in) {
    if (name == "systemctl") {
      // The operands are the verb, then the units; --now makes disable a stop as well.
      Opts o = parseOpts(a, 1, "tpsHMnoP",
                         {"--type", "--property", "--state", "--host", "--machine", "--lines",
                          "--output", "--signal", "--kill-who", "--root", "--job-mode", "--what",
                          "--kill-whom", "--timestamp", "--when", "--reboot-argument"},
                         false);
      std::vector<std::string> words;
      for (const auto& x : o.operands) words.push_back(x.text);
      systemctl(words, o.has({"--now"}));
      return true;
    }
    if (name == "service") {
      std::vector<std::string> words;
      for (size_t i = 1; i < a.size(); ++i) words.push_back(a[i].text);
      if (words.empty() || words[0] == "--status-all" || words[0] == "--help") {
        add(Low, "Read-only command");
        return true;
      }
      if (words.size() < 2) {
        add(Medium, "Controls a service");
        return true;
      }
      // "service NAME ACTION" is rewritten as "systemctl ACTION NAME", so "service ssh stop" is
      // Critical like "systemctl stop ssh".
      systemctl({words[1], words[0]}, false);
      return true;
    }
    if (oneOf(name, {"apt", "apt-get", "aptitude", "dpkg", "yum", "dnf", "microdnf", "zypper",
                  "pacman", "apk", "snap", "flatpak", "rpm", "brew", "port", "pkg", "emerge"})) {
      packages(name, a);
      return true;
    }
    if (oneOf(name, {"apt-cache", "apt-file", "dpkg-query", "apt-config", "apt-show-versions",
                  "rpmquery", "repoquery", "checkupdates", "needrestart"})) {
      add(Low, "Read-only command");
      return true;
    }
    if (oneOf(name, {"pip", "pip3", "pipx", "gem", "npm", "yarn", "pnpm", "cargo", "go", "composer",
                  "cpan", "cpanm", "bundle", "conda", "mamba", "uv", "poetry"})) {
      languagePackages(a);
      return true;
    }
    // These download and run a package in one step.
    if (oneOf(name, {"npx", "pnpx", "bunx", "uvx"})) {
      add(High, "Runs a package it downloads");
      return true;
    }
    if (oneOf(name, {"mysql", "mariadb", "psql", "sqlite3", "mongo", "mongosh", "redis-cli",
                  "mysqladmin", "dropdb", "dropuser", "createdb", "createuser", "pg_restore",
                  "mongorestore", "pg_ctl", "pg_ctlcluster", "clickhouse-client", "cqlsh"})) {
      database(name, a, in);
      return true;
    }
    if (oneOf(name, {"mysqldump", "pg_dump", "pg_dumpall", "mongodump", "pg_isready", "mysqlshow",
                  "pg_lsclusters", "redis-benchmark_status"})) {
      Opts o = parseOpts(a, 1, "fro", {"--file", "--result-file", "--out"}, false);
      // Dump tools only read the database, and their output file is judged as written.
      if (const Arg* out = o.value({"-f", "--file", "-r", "--result-file", "-o", "--out"})) {
        touch(*out, Touch::Write);
      }
      add(Low, "Read-only command");
      return true;
    }
    return false;
  }

  // Judges systemctl by its verb. Power verbs are Critical. Stopping, masking, killing or freezing
  // a unit (or disable --now) is Critical for a critical unit and High for any other. "systemctl
  // stop ssh.service" is Critical, "systemctl restart sshd" High, and "systemctl restart nginx"
  // Medium.
  void systemctl(const std::vector<std::string>& words, bool now) {
    if (words.empty()) {
      add(Low, "Read-only command");
      return;
    }
    const std::string& verb = words[0];
    std::vector<std::string> units(words.begin() + 1, words.end());
    std::string list;
    for (const auto& u : units) list += (list.empty() ? "" : " ") + u;
    if (oneOf(verb, {"status", "show", "cat", "help", "is-active", "is-enabled", "is-failed",
                  "is-system-running", "get-default", "show-environment", "list-dependencies"}) ||
        startsWith(verb, "list-")) {
      add(Low, "Read-only command");
      return;
    }
    if (oneOf(verb, {"reboot", "poweroff", "halt", "kexec", "emergency", "rescue", "suspend",
                  "hibernate", "hybrid-sleep", "suspend-then-hibernate", "soft-reboot", "exit"})) {
      add(Critical, "Powers off, restarts or suspends the machine");
      return;
    }
    bool critical = std::any_of(units.begin(), units.end(), [](const std::string& u) { return criticalUnit(u); });
    // isolate to a rescue, emergency or power target is Critical; other targets are High.
    if (verb == "isolate") {
      bool bad = std::any_of(units.begin(), units.end(), [](const std::string& u) {
        return startsWith(u, "rescue") || startsWith(u, "emergency") || startsWith(u, "poweroff") ||
               startsWith(u, "halt") || startsWith(u, "reboot") || startsWith(u, "shutdown");
      });
      add(bad ? Critical : High, "Switches the system to " + list);
      return;
    }
    if (oneOf(verb, {"stop", "mask", "kill", "freeze"}) || (verb == "disable" && now)) {
      if (critical) {
        add(Critical, "Stops " + list + ", which can cut off access to this machine or leave it unguarded");
      } else {
        add(High, "Stops " + list);
      }
      return;
    }
    if (verb == "disable") {
      add(critical ? Critical : High, "Keeps " + list + " from starting at boot");
      return;
    }
    if (verb == "set-default") {
      add(High, "Changes what the system boots into");
      return;
    }
    if (oneOf(verb, {"restart", "try-restart", "reload-or-restart", "condrestart", "force-reload"}) &&
        critical) {
      add(High, "Restarts " + list + ", which access to this machine depends on");
      return;
    }
    add(Medium, "Changes services: " + verb + (list.empty() ? "" : " " + list));
  }

  // Splits the arguments into flags and plain words; dry-run flags make it read-only except for
  // dpkg and rpm. dpkg, rpm and pacman choose the action by flag and treat all plain words as
  // package names. The others use the first plain word as the verb.
  void packages(const std::string& name, const std::vector<Arg>& a) {
    std::vector<std::string> plain;
    std::vector<std::string> flags;
    for (size_t i = 1; i < a.size(); ++i) {
      if (startsWith(a[i].text, "-")) {
        flags.push_back(a[i].text);
      } else {
        plain.push_back(a[i].text);
      }
    }
    auto flag = [&](std::initializer_list<const char*> set) {
      return std::any_of(flags.begin(), flags.end(), [&](const std::string& f) { return oneOf(f, set); });
    };
    if (flag({"-s", "--simulate", "--dry-run", "--just-print", "--no-act", "--recon",
              "--assumeno"}) &&
        name != "dpkg" && name != "rpm") {
      add(Low, "Read-only command");
      return;
    }
    std::string verb = plain.empty() ? "" : plain[0];
    std::vector<std::string> names(plain.begin() + (plain.empty() ? 0 : 1), plain.end());
    bool removes = false;
    bool readOnlyVerb = false;
    if (name == "dpkg" || name == "rpm" || name == "pacman") {
      for (const auto& f : flags) {
        if (name == "dpkg") {
          removes = removes || oneOf(f, {"-r", "--remove", "-P", "--purge"});
          readOnlyVerb = readOnlyVerb || oneOf(f, {"-l", "--list", "-L", "--listfiles", "-s",
                                                "--status", "-S", "--search", "-p",
                                                "--print-avail", "--get-selections", "-c",
                                                "--contents", "-I", "--info", "--audit",
                                                "--print-architecture", "--compare-versions",
                                                "-V", "--verify", "--help", "--version"});
        } else if (name == "rpm") {
          removes = removes || f == "-e" || f == "--erase";
          readOnlyVerb = readOnlyVerb || startsWith(f, "-q") || f == "-V" || f == "--verify" ||
                         f == "--query" || f == "--version";
        } else {
          removes = removes || startsWith(f, "-R");
          readOnlyVerb = readOnlyVerb || startsWith(f, "-Q") || f == "-Ss" || f == "-Si" ||
                         f == "--version";
        }
      }
      names = plain;
    } else {
      removes = oneOf(verb, {"remove", "purge", "autoremove", "autopurge", "erase", "uninstall",
                          "del", "rm", "delete"});
      readOnlyVerb = verb.empty() ||
                     oneOf(verb, {"list", "search", "show", "showsrc", "policy", "depends",
                               "rdepends", "changelog", "info", "provides", "whatprovides",
                               "repolist", "check-update", "list-updates", "deplist",
                               "repoquery", "history", "help", "version", "find", "outdated",
                               "desc", "deps", "uses", "query", "check", "moo", "stats",
                               "why", "leaves", "config"}) ||
                     flag({"--version", "-v", "--help", "-h"});
    }
    // Removing a package the system needs to run or be reached is Critical. "apt remove
    // openssh-server" is Critical, "pacman -Rns foo" High, and "apt install curl" Medium.
    bool critical = std::any_of(names.begin(), names.end(), [](const std::string& p) { return criticalPackage(p); });
    if (removes) {
      add(critical ? Critical : High,
          critical ? "Removes a package the system needs to run or be reached"
                   : "Removes packages");
    } else if (readOnlyVerb) {
      add(Low, "Read-only command");
    } else if (oneOf(verb, {"clean", "autoclean", "makecache"})) {
      add(Medium, "Changes the package cache");
    } else {
      add(Medium, "Changes installed packages");
    }
  }

  // The first non-dash word is the verb. "pip install requests" changes packages, "npm run build"
  // runs a project script, and "cargo tree" only reads.
  void languagePackages(const std::vector<Arg>& a) {
    std::string verb;
    for (size_t i = 1; i < a.size(); ++i) {
      if (!startsWith(a[i].text, "-")) {
        verb = a[i].text;
        break;
      }
    }
    if (verb.empty() || oneOf(verb, {"list", "show", "freeze", "search", "outdated", "ls", "view",
                                  "info", "help", "version", "check", "audit", "why", "explain",
                                  "config", "env", "doctor", "inspect", "tree", "pack"})) {
      add(Low, "Read-only command");
    } else if (oneOf(verb, {"uninstall", "remove", "rm", "un", "unlink", "r"})) {
      add(Medium, "Removes packages");
    } else if (oneOf(verb, {"run", "exec", "x", "test", "start", "build", "dlx"})) {
      add(Medium, "Runs a project script");
    } else {
      add(Medium, "Changes installed packages");
    }
  }

  // Classifies SQL statement by statement. The text is upper-cased and split on ; outside quotes.
  // Quoted text becomes spaces so that words inside strings do not match, and quotes have no
  // escape handling.
  void sql(const std::string& text) {
    std::string s = upper(text);
    // Statement by statement; quoted text is not looked into.
    std::string stmt;
    std::vector<std::string> stmts;
    char quote = 0;
    for (char c : s) {
      if (quote) {
        if (c == quote) quote = 0;
        stmt += ' ';
        continue;
      }
      if (c == '\'' || c == '"' || c == '`') {
        quote = c;
        stmt += ' ';
        continue;
      }
      if (c == ';') {
        stmts.push_back(stmt);
        stmt.clear();
        continue;
      }
      // Every whitespace character becomes a space, so " WHERE " also matches across a line break.
      stmt += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
    }
    stmts.push_back(stmt);
    bool any = false;
    for (auto& st : stmts) {
      size_t b = st.find_first_not_of(' ');
      if (b == std::string::npos) continue;
      st = st.substr(b);
      any = true;
      auto has = [&](const char* w) { return st.find(w) != std::string::npos; };
      if (startsWith(st, "DROP DATABASE") || startsWith(st, "DROP SCHEMA")) {
        add(Critical, "Drops a database");
      } else if (startsWith(st, "DROP TABLE") || startsWith(st, "TRUNCATE")) {
        add(Critical, "Drops or empties a table");
      } else if (startsWith(st, "DELETE")) {
        // DELETE without WHERE empties the table: "delete from t" is Critical, while "DELETE FROM
        // t WHERE id=1" is High.
        add(has(" WHERE ") ? High : Critical,
            has(" WHERE ") ? "Deletes rows" : "Deletes every row of a table");
      } else if (startsWith(st, "UPDATE")) {
        add(High, has(" WHERE ") ? "Updates rows" : "Updates every row of a table");
      } else if (startsWith(st, "DROP") || startsWith(st, "ALTER") || startsWith(st, "GRANT") ||
                 startsWith(st, "REVOKE") || startsWith(st, "CREATE USER") ||
                 startsWith(st, "SET PASSWORD") || startsWith(st, "SHUTDOWN") ||
                 startsWith(st, "FLUSHALL") || startsWith(st, "KILL")) {
        add(High, "Changes the database's structure or access");
      } else if (startsWith(st, "SELECT") || startsWith(st, "SHOW") || startsWith(st, "DESC") ||
                 startsWith(st, "EXPLAIN") || startsWith(st, "USE ") || startsWith(st, "\\") ||
                 startsWith(st, "WITH") || startsWith(st, "VALUES") || startsWith(st, "PRAGMA") ||
                 startsWith(st, "SET ") || startsWith(st, ".TABLES") || startsWith(st, ".SCHEMA")) {
        // A query that writes its result into a file on the server is High, even though it starts
        // as a read.
        if (has("INTO OUTFILE") || has("INTO DUMPFILE")) {
          add(High, "Writes query results to a file on the server");
        } else {
          add(Low, "Read-only query");
        }
      } else {
        add(Medium, "Changes data in the database");
      }
    }
    // Text with no statement at all still gets a Low note.
    if (!any) add(Low, "Runs no SQL");
  }

  void database(const std::string& name, const std::vector<Arg>& a, const Stdin& in) {
    // Client tools named for one destructive action are judged by their name alone.
    if (name == "dropdb") {
      add(Critical, "Drops a database");
      return;
    }
    if (name == "dropuser") {
      add(High, "Removes a database user");
      return;
    }
    if (name == "createdb" || name == "createuser") {
      add(Medium, "Creates a database or user");
      return;
    }
    if (name == "pg_restore" || name == "mongorestore") {
      // --clean, -c or --drop drops the existing objects before restoring.
      bool clean = false;
      for (const auto& x : a) clean = clean || x.text == "--clean" || x.text == "-c" || x.text == "--drop";
      add(clean ? Critical : High, clean ? "Restores a database, dropping what is there" : "Restores a database");
      return;
    }
    if (name == "pg_ctl" || name == "pg_ctlcluster") {
      bool stop = false;
      for (const auto& x : a) stop = stop || x.text == "stop" || x.text == "restart";
      add(stop ? High : Low, stop ? "Stops or restarts a database server" : "Read-only command");
      return;
    }
    if (name == "mysqladmin") {
      std::vector<std::string> verbs;
      for (size_t i = 1; i < a.size(); ++i) {
        if (!startsWith(a[i].text, "-")) verbs.push_back(a[i].text);
      }
      for (const auto& v : verbs) {
        if (v == "drop") add(Critical, "Drops a database");
        if (v == "shutdown") add(High, "Stops the database server");
      }
      // With no verbs all_of is true, so plain mysqladmin is read-only.
      bool onlyStatus = std::all_of(verbs.begin(), verbs.end(), [](const std::string& v) {
        return oneOf(v, {"status", "variables", "processlist", "ping", "version", "extended-status"});
      });
      add(onlyStatus ? Low : Medium, onlyStatus ? "Read-only command" : "Administers the database");
      return;
    }
    if (name == "redis-cli") {
      std::vector<std::string> words;
      for (size_t i = 1; i < a.size(); ++i) {
        const std::string& t = a[i].text;
        // Connection options skip their value. The first remaining word, upper-cased, is the Redis
        // command.
        if (oneOf(t, {"-h", "-p", "-a", "-n", "-u", "--user", "--pass", "-s", "-r", "-i", "-d"})) {
          ++i;
          continue;
        }
        if (startsWith(t, "-")) continue;
        words.push_back(upper(t));
      }
      if (words.empty()) {
        add(Medium, "Opens a database shell");
        return;
      }
      const std::string& cmd = words[0];
      if (cmd == "FLUSHALL" || cmd == "FLUSHDB") {
        add(Critical, "Deletes every key");
      } else if (cmd == "SHUTDOWN" || cmd == "DEBUG" ||
                 (cmd == "CONFIG" && words.size() > 1 && words[1] != "GET")) {
        // Any CONFIG subcommand except GET reconfigures the server; CONFIG GET and bare CONFIG
        // fall to the read list.
        add(High, "Stops or reconfigures the server");
      } else if (oneOf(cmd, {"GET", "INFO", "KEYS", "SCAN", "PING", "TTL", "PTTL", "TYPE", "EXISTS",
                          "DBSIZE", "LLEN", "LRANGE", "HGET", "HGETALL", "SMEMBERS", "SCARD",
                          "ZRANGE", "ZCARD", "MGET", "STRLEN", "CLIENT", "MEMORY", "SLOWLOG",
                          "CONFIG", "MONITOR", "LATENCY", "HKEYS", "HLEN", "XLEN", "XRANGE"})) {
        add(Low, "Read-only command");
      } else {
        add(Medium, "Changes data in the database");
      }
      return;
    }
    if (name == "mongo" || name == "mongosh") {
      for (size_t i = 1; i + 1 < a.size(); ++i) {
        // Only the first --eval is judged, by looking for drop and delete-all calls.
        if (a[i].text == "--eval") {
          const std::string& code = a[i + 1].text;
          if (code.find("dropDatabase") != std::string::npos ||
              code.find(".drop(") != std::string::npos ||
              code.find("deleteMany({})") != std::string::npos ||
              code.find("remove({})") != std::string::npos) {
            add(Critical, "Drops or empties a database");
          } else {
            add(Medium, "Runs database code");
          }
          return;
        }
      }
      add(Medium, "Opens a database shell");
      return;
    }
    // mysql, mariadb, psql, sqlite3, clickhouse-client, cqlsh
    std::vector<std::string> code;
    bool fromFile = false;
    std::vector<Arg> operands;
    // Collects SQL from -c or --command for psql, and from -e, --execute, -q, --query and -cmd for
    // the others, attached forms included. -f marks SQL from a file, and connection options skip
    // their values.
    for (size_t i = 1; i < a.size(); ++i) {
      const std::string& t = a[i].text;
      bool takesCode = (name == "psql" && (t == "-c" || t == "--command")) ||
                       (name != "psql" && (t == "-e" || t == "--execute" || t == "-q" || t == "--query" ||
                                           t == "-cmd"));
      if (takesCode && i + 1 < a.size()) {
        if (!a[i + 1].known) {
          add(High, kCannotTell);
        } else {
          code.push_back(a[i + 1].text);
        }
        ++i;
        continue;
      }
      if (startsWith(t, "--command=") || startsWith(t, "--execute=") || startsWith(t, "--query=")) {
        code.push_back(t.substr(t.find('=') + 1));
        continue;
      }
      if (name != "psql" && startsWith(t, "-e") && t.size() > 2) {
        code.push_back(t.substr(2));
        continue;
      }
      if ((t == "-f" || t == "--file") && i + 1 < a.size()) {
        fromFile = true;
        ++i;
        continue;
      }
      if (startsWith(t, "-")) {
        if (oneOf(t, {"-h", "-p", "-U", "-u", "-d", "-P", "--host", "--port", "--user",
                   "--dbname", "-S", "--socket", "-D", "--database"}) &&
            i + 1 < a.size()) {
          ++i;
        }
        continue;
      }
      operands.push_back(a[i]);
    }
    // sqlite3 takes the database first, then SQL, so "sqlite3 app.db 'DROP TABLE t'" judges the
    // SQL and is Critical.
    if (name == "sqlite3" && operands.size() >= 2) code.push_back(joined(operands, 1));
    if (!code.empty()) {
      for (const auto& c : code) sql(c);
      return;
    }
    if (fromFile) {
      add(High, "Runs SQL from a file");
      return;
    }
    // With no SQL in the arguments, the client reads it from stdin.
    switch (in.kind) {
      case Stdin::Kind::Download:
        add(Critical, "Runs downloaded SQL");
        return;
      case Stdin::Kind::Text:
        sql(in.text);
        return;
      case Stdin::Kind::Opaque:
      case Stdin::Kind::File:
        add(High, "Runs SQL it cannot see");
        return;
      case Stdin::Kind::Terminal:
        add(Medium, "Opens a database shell");
        return;
    }
  }

  // ---- Clusters, containers, repositories ----

  bool clusters(const std::string& name, const std::vector<Arg>& a) {
    // Options with values are skipped, and --all or -A marks a wide action. The first plain word
    // is the verb.
    if (name == "kubectl" || name == "oc" || name == "k3s" || name == "microk8s.kubectl") {
      std::vector<std::string> words;
      std::vector<size_t> index;
      bool all = false;
      for (size_t i = 1; i < a.size(); ++i) {
        const std::string& t = a[i].text;
        if (t == "--") {
          // After exec, -- starts the command that runs in the container.
          if (!words.empty() && words[0] == "exec") {
            runWrapped(tail(a, i + 1), Stdin{});
            add(Medium, "Runs a command in a container");
            return true;
          }
          break;
        }
        if (oneOf(t, {"-n", "--namespace", "--context", "--kubeconfig", "-s", "--server",
                   "--cluster", "--user", "-o", "--output", "-l", "--selector", "-f",
                   "--filename", "-c", "--container", "--field-selector", "--as", "--token",
                   "-k", "--kustomize", "--grace-period", "--timeout"})) {
          ++i;
          continue;
        }
        if (t == "--all" || t == "-A" || t == "--all-namespaces") all = true;
        if (startsWith(t, "-")) continue;
        words.push_back(t);
        index.push_back(i);
      }
      std::string verb = words.empty() ? "" : words[0];
      if (verb.empty() ||
          oneOf(verb, {"get", "describe", "logs", "top", "explain", "version", "api-resources",
                    "api-versions", "cluster-info", "auth", "diff", "wait", "events", "plugin",
                    "completion", "kustomize", "help", "options"}) ||
          (verb == "config" && words.size() > 1 &&
           oneOf(words[1], {"view", "get-contexts", "current-context", "get-clusters", "get-users"})) ||
          (verb == "rollout" && words.size() > 1 && oneOf(words[1], {"status", "history"}))) {
        add(Low, "Read-only command");
        return true;
      }
      if (verb == "delete") {
        bool wide = all;
        for (size_t i = 1; i < words.size(); ++i) {
          // The kind is taken from before any slash, so deployment/web is deployment. Deleting
          // namespaces, nodes, volumes, CRDs, cluster roles or "all" is Critical, so "kubectl
          // delete ns staging" is Critical while "kubectl delete pod web-1" is High.
          std::string kind = words[i].substr(0, words[i].find('/'));
          {
            wide = wide || oneOf(kind, {"ns", "namespace", "namespaces", "node", "nodes", "no", "pv",
                                  "persistentvolume", "persistentvolumes", "crd", "crds",
                                  "customresourcedefinition", "customresourcedefinitions",
                                  "clusterrole", "clusterrolebinding", "all", "pvc",
                                  "persistentvolumeclaim", "persistentvolumeclaims"});
          }
        }
        add(wide ? Critical : High,
            wide ? "Deletes namespaces, volumes or everything of a kind" : "Deletes cluster resources");
        return true;
      }
      if (oneOf(verb, {"drain", "taint", "replace"})) {
        add(High, "Changes what runs on the cluster's nodes");
        return true;
      }
      if (verb == "exec") {
        add(Medium, "Opens a shell in a container");
        return true;
      }
      if (verb == "scale") {
        bool zero = false;
        // --replicas=0 or "--replicas 0" takes the workload down entirely.
        for (size_t i = 1; i < a.size(); ++i) {
          zero = zero || a[i].text == "--replicas=0" ||
                 (a[i].text == "--replicas" && i + 1 < a.size() && a[i + 1].text == "0");
        }
        add(zero ? High : Medium, zero ? "Scales a workload down to nothing" : "Scales a workload");
        return true;
      }
      add(Medium, "Changes the cluster");
      return true;
    }
    if (name == "helm") {
      std::string verb;
      // helm is judged by its first plain word.
      for (size_t i = 1; i < a.size(); ++i) {
        if (!startsWith(a[i].text, "-")) {
          verb = a[i].text;
          break;
        }
      }
      if (verb.empty() || oneOf(verb, {"list", "ls", "status", "get", "history", "show", "search",
                                    "template", "lint", "version", "env", "help", "dependency",
                                    "repo", "inspect", "verify"})) {
        add(Low, "Read-only command");
      } else if (oneOf(verb, {"uninstall", "delete", "del", "un"})) {
        add(High, "Removes a release from the cluster");
      } else {
        add(Medium, "Changes the cluster");
      }
      return true;
    }
    if (name == "docker" || name == "podman" || name == "nerdctl" || name == "docker-compose") {
      container(name, a);
      return true;
    }
    if (name == "git") {
      gitCommand(a);
      return true;
    }
    if (name == "virsh") {
      std::string verb;
      bool storage = false;
      // The first plain word is the verb; the storage flags, found anywhere, matter only to
      // undefine.
      for (size_t i = 1; i < a.size(); ++i) {
        if (verb.empty() && !startsWith(a[i].text, "-")) verb = a[i].text;
        storage = storage || a[i].text == "--remove-all-storage" || a[i].text == "--storage";
      }
      if (verb == "undefine" && storage) {
        add(Critical, "Deletes a virtual machine and its disks");
      } else if (oneOf(verb, {"destroy", "undefine", "shutdown", "reboot", "reset", "suspend",
                              "vol-delete", "pool-destroy", "pool-delete", "net-destroy"})) {
        add(High, "Stops or removes virtual machines or their storage");
      } else if (verb.empty() || startsWith(verb, "list") || startsWith(verb, "dom") ||
                 oneOf(verb, {"nodeinfo", "dumpxml", "capabilities", "version", "help",
                              "net-list", "pool-list", "vol-list", "net-info", "pool-info",
                              "vol-info", "uri", "hostname", "sysinfo"})) {
        // Verbs starting with dom are Low only for domstate, dominfo*, domblklist and domiflist;
        // any other dom verb, such as domsetmaxmem, is Medium.
        add(verb == "domstate" || verb.empty() || startsWith(verb, "list") ||
                    startsWith(verb, "dominfo") || verb == "domblklist" || verb == "domiflist" ||
                    !startsWith(verb, "dom")
                ? Low
                : Medium,
            "Virtual machine management: " + verb);
      } else {
        add(Medium, "Changes virtual machines");
      }
      return true;
    }
    return false;
  }

  // Global options before the verb skip their values, while after the verb dash words are kept so
  // that has() can see them. first records where the verb sits in a. Management commands join
  // their subcommand, as in "container ls".
  void container(const std::string& name, const std::vector<Arg>& a) {
    std::vector<std::string> words;
    size_t first = a.size();
    for (size_t i = 1; i < a.size(); ++i) {
      const std::string& t = a[i].text;
      if (words.empty() && oneOf(t, {"-H", "--host", "--context", "-c", "--config", "-l",
                                  "--log-level", "-f", "--file", "-p", "--project-name"})) {
        ++i;
        continue;
      }
      if (startsWith(t, "-")) {
        if (!words.empty()) words.push_back(t);
        continue;
      }
      if (words.empty()) first = i;
      words.push_back(t);
    }
    // "docker-compose VERB" is read as "compose VERB".
    if (name == "docker-compose") words.insert(words.begin(), "compose");
    if (words.empty()) {
      add(Low, "Read-only command");
      return;
    }
    auto has = [&](std::initializer_list<const char*> set) {
      return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return oneOf(w, set); });
    };
    std::string verb = words[0];
    std::string sub = words.size() > 1 ? words[1] : "";
    if (oneOf(verb, {"container", "image", "volume", "network", "system", "compose", "builder",
                  "buildx", "context", "manifest", "node", "service", "stack", "secret"}) &&
        !sub.empty()) {
      verb = verb + " " + sub;
    }
    if (oneOf(verb, {"ps", "images", "inspect", "logs", "stats", "top", "version", "info", "port",
                  "diff", "events", "search", "history", "container ls", "container inspect",
                  "container logs", "container ps", "image ls", "image inspect", "image history",
                  "volume ls", "volume inspect", "network ls", "network inspect", "system df",
                  "system info", "system events", "compose ps", "compose logs", "compose config",
                  "compose ls", "compose images", "compose top", "context ls", "context show",
                  "manifest inspect", "buildx ls", "node ls", "service ls", "service ps",
                  "service logs", "stack ls", "stack ps", "secret ls", "help"})) {
      add(Low, "Read-only command");
      return;
    }
    if (oneOf(verb, {"system prune", "volume prune", "volume rm", "image prune", "container prune",
                  "builder prune", "network prune"}) ||
        (verb == "compose down" && has({"-v", "--volumes", "--rmi"}))) {
      add(High, "Removes containers' data");
      return;
    }
    if (verb == "exec" || verb == "container exec") {
      // Skips exec's options up to the container name; the command starts after it. "docker exec
      // -it web ls /app" judges "ls /app" with cwd unknown.
      size_t i = first + 1;
      if (verb == "container exec") ++i;
      for (; i < a.size(); ++i) {
        const std::string& t = a[i].text;
        if (oneOf(t, {"-e", "--env", "--env-file", "-u", "--user", "-w", "--workdir",
                   "--detach-keys"})) {
          ++i;
          continue;
        }
        if (!startsWith(t, "-")) break;
      }
      std::string cwd = cwd_;
      cwd_.clear();
      runWrapped(tail(a, i + 1), Stdin{});
      cwd_ = cwd;
      add(Medium, "Runs a command in a container");
      return;
    }
    if (verb == "run" || verb == "container run" || verb == "create") {
      bool privileged = false;
      for (size_t i = 1; i < a.size(); ++i) {
        const std::string& t = a[i].text;
        // Privileged mode, the host's pid namespace, added capabilities, or a mount of /, /etc or
        // the docker socket give the container access to the host.
        privileged = privileged || t == "--privileged" || startsWith(t, "--pid=host") ||
                     startsWith(t, "--cap-add") ||
                     ((t == "-v" || t == "--volume") && i + 1 < a.size() &&
                      (startsWith(a[i + 1].text, "/:") || startsWith(a[i + 1].text, "/etc:") ||
                       startsWith(a[i + 1].text, "/var/run/docker.sock")));
        if (startsWith(t, "--volume=/:") || startsWith(t, "-v/:")) privileged = true;
      }
      add(privileged ? High : Medium,
          privileged ? "Runs a container with access to the host" : "Runs a container");
      return;
    }
    add(Medium, "Changes containers or images");
  }

  void gitCommand(const std::vector<Arg>& a) {
    std::vector<std::string> words;
    for (size_t i = 1; i < a.size(); ++i) {
      const std::string& t = a[i].text;
      // Before the subcommand, -C, -c, --git-dir, --work-tree and --namespace take a value.
      if (words.empty() && oneOf(t, {"-C", "-c", "--git-dir", "--work-tree", "--namespace"})) {
        ++i;
        continue;
      }
      if (words.empty() && startsWith(t, "-")) continue;
      words.push_back(t);
    }
    if (words.empty()) {
      add(Low, "Read-only command");
      return;
    }
    const std::string& verb = words[0];
    auto has = [&](std::initializer_list<const char*> set) {
      return std::any_of(words.begin() + 1, words.end(), [&](const std::string& w) { return oneOf(w, set); });
    };
    auto shortFlag = [&](char c) {
      return std::any_of(words.begin() + 1, words.end(), [&](const std::string& w) {
        return startsWith(w, "-") && !startsWith(w, "--") && w.find(c) != std::string::npos;
      });
    };
    // "git clean -fd", "git reset --hard", "git push origin +main", "git push origin :old", "git
    // checkout -- file" and "git restore file" without --staged all discard work or rewrite
    // history.
    bool discards =
        (verb == "clean" && (shortFlag('f') || has({"--force"}))) ||
        (verb == "reset" && has({"--hard", "--merge", "--keep"})) ||
        (verb == "push" && (has({"-f", "--force", "--force-with-lease", "--mirror", "--delete",
                                 "--prune", "-d"}) ||
                            std::any_of(words.begin() + 1, words.end(), [](const std::string& w) {
                              return startsWith(w, ":") || startsWith(w, "+");
                            }))) ||
        (verb == "branch" && (has({"-D", "--delete"}) || shortFlag('D'))) ||
        (verb == "checkout" && (has({"--", ".", "-f", "--force"}))) ||
        (verb == "restore" && !has({"--staged", "-S"})) ||
        oneOf(verb, {"filter-branch", "filter-repo"}) ||
        (verb == "reflog" && has({"expire", "delete"})) ||
        (verb == "stash" && has({"clear", "drop"})) || (verb == "update-ref" && has({"-d"})) ||
        (verb == "gc" && has({"--prune=now", "--aggressive"}));
    if (discards) {
      add(High, "Discards work or rewrites history");
      return;
    }
    // git config with one more word, such as "git config user.name", reads that value; branch,
    // tag, remote and reflog alone only list.
    bool readOnlyVerb =
        oneOf(verb, {"status", "log", "show", "diff", "blame", "grep", "ls-files", "ls-tree",
                  "ls-remote", "rev-parse", "rev-list", "describe", "shortlog", "cat-file",
                  "show-ref", "name-rev", "whatchanged", "count-objects", "fsck", "version",
                  "help", "--version", "check-ignore", "for-each-ref", "merge-base", "show-branch",
                  "verify-commit", "verify-tag", "var", "cherry", "range-diff", "annotate"}) ||
        (verb == "branch" && (words.size() == 1 || has({"-a", "-r", "-v", "-vv", "--list",
                                                        "--show-current", "--contains",
                                                        "--merged", "--no-merged"}))) ||
        (verb == "tag" && (words.size() == 1 || has({"-l", "--list", "-n"}))) ||
        (verb == "remote" && (words.size() == 1 || has({"-v", "show", "get-url"}))) ||
        (verb == "config" && (has({"--get", "--list", "-l", "--get-all", "--get-regexp"}) ||
                              words.size() == 2)) ||
        (verb == "stash" && has({"list", "show"})) ||
        (verb == "reflog" && (words.size() == 1 || has({"show"})));
    add(readOnlyVerb ? Low : Medium, readOnlyVerb ? "Read-only command" : "Changes the repository");
  }
};

}  // namespace

// Resolves the working directory and judges the whole line at depth 0. An empty workDir means the
// process's current directory, and a relative one is resolved against it. If the current directory
// cannot be read, cwd stays empty and relative paths are unknown.
Finding assessCommandLine(const std::string& command, const std::string& workDir) {
  std::string cwd = workDir;
  if (cwd.empty()) {
    std::error_code ec;
    cwd = std::filesystem::current_path(ec).string();
    if (ec) cwd.clear();
  } else {
    cwd = resolvePath(cwd, "");
    if (!cwd.empty() && cwd[0] != '/') {
      std::error_code ec;
      std::string base = std::filesystem::current_path(ec).string();
      cwd = ec ? std::string() : resolvePath(workDir, base);
    }
  }
  shell::ParseResult parsed = shell::parse(command);
  Judge judge(cwd, 0);
  judge.script(parsed.script);
  if (parsed.tooDeep) {
    // When the parser gave up on nesting, the finding quotes the whole line, since no single
    // command part applies.
    Finding f{High, kCannotTell, shown(command), ""};
    raise(judge.result, f);
  }
  return judge.result;
}

}  // namespace tovi::tools::risk
