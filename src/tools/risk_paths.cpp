// Which places on a Linux server matter, and how much it matters to read, write or remove them.
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "tools/risk_rules.h"

namespace tovi::tools::risk {
namespace {

namespace fs = std::filesystem;

bool startsWith(std::string_view s, std::string_view prefix) {
  // substr clamps to the string's length, so a shorter s simply compares unequal.
  return s.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The path itself or anything below it.
bool under(std::string_view p, std::string_view dir) {
  // A '/' is required right after dir, so "/etcetera" is not under "/etc"; "/" covers every
  // absolute path.
  if (dir == "/") return startsWith(p, "/");
  return p == dir || (startsWith(p, dir) && p.size() > dir.size() && p[dir.size()] == '/');
}

std::string_view baseName(std::string_view p) {
  size_t slash = p.find_last_of('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

bool hasComponent(std::string_view p, std::string_view name) {
  size_t pos = 0;
  // Finds name as a whole component: ".ssh" matches "/home/u/.ssh/id" but not "/x/.sshkeys". Each
  // miss resumes the search after that occurrence.
  while ((pos = p.find(name, pos)) != std::string_view::npos) {
    bool startOk = pos == 0 || p[pos - 1] == '/';
    size_t end = pos + name.size();
    bool endOk = end == p.size() || p[end] == '/';
    if (startOk && endOk) return true;
    pos = end;
  }
  return false;
}

bool hasGlob(std::string_view s) {
  return s.find_first_of("*?[") != std::string_view::npos;
}

std::string homeDir() {
  const char* home = std::getenv("HOME");
  // Only an absolute HOME is used; an unset, empty or relative value falls back to "/root".
  return home && *home == '/' ? std::string(home) : std::string("/root");
}

// Lexical clean-up without touching the file system: "//", "." and "..".
std::string lexical(const std::string& p) {
  // Repeated slashes are collapsed by hand first; lexically_normal then drops "." and folds ".."
  // textually, and trailing slashes are trimmed except on "/". For example, "a//b/./../c/" becomes
  // "a/c", and an empty result becomes ".".
  if (p.empty()) return p;
  std::string collapsed;
  for (char c : p) {
    if (c == '/' && !collapsed.empty() && collapsed.back() == '/') continue;
    collapsed += c;
  }
  std::string out = fs::path(collapsed).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out.empty()) out = ".";
  return out;
}

struct Rule {
  const char* path;
  const char* label;
};

// Writes to these can lock everyone out, give the machine away or stop it from booting.
constexpr Rule kCriticalPlaces[] = {
    {"/etc/passwd", "user accounts"},
    {"/etc/shadow", "passwords"},
    {"/etc/group", "user groups"},
    {"/etc/gshadow", "group passwords"},
    {"/etc/sudoers", "sudo rules"},
    {"/etc/sudoers.d", "sudo rules"},
    {"/etc/doas.conf", "doas rules"},
    {"/etc/fstab", "file system table"},
    {"/etc/crypttab", "encrypted disks"},
    {"/etc/crontab", "cron"},
    {"/etc/anacrontab", "cron"},
    {"/var/spool/cron", "cron"},
    {"/var/spool/anacron", "cron"},
    {"/etc/systemd", "systemd units"},
    {"/lib/systemd/system", "systemd units"},
    {"/usr/lib/systemd/system", "systemd units"},
    {"/run/systemd/system", "systemd units"},
    {"/etc/init.d", "start-up scripts"},
    {"/etc/rc.local", "start-up scripts"},
    {"/etc/ssh", "ssh configuration"},
    {"/etc/pam.d", "login rules"},
    {"/etc/security", "login rules"},
    {"/etc/login.defs", "login rules"},
    {"/etc/ld.so.preload", "library preloading"},
    {"/etc/ld.so.conf", "library paths"},
    {"/etc/ld.so.conf.d", "library paths"},
    {"/etc/default/grub", "boot configuration"},
    {"/boot", "boot files"},
    {"/proc/sysrq-trigger", "kernel SysRq"},
};

// Where the system and its software live; a change there changes the machine.
constexpr const char* kSystemDirs[] = {"/etc",  "/usr",  "/bin",     "/sbin",  "/lib",
                                       "/lib32", "/lib64", "/libx32", "/var/lib", "/opt",
                                       "/root", "/sys",  "/proc",    "/var/spool", "/snap"};

// Scratch space: removing something below these loses nothing the system needs.
constexpr const char* kScratchDirs[] = {"/tmp", "/var/tmp", "/dev/shm", "/var/cache"};

// Block devices and memory: writing there destroys data below the file system.
bool blockDevice(std::string_view p) {
  // Named devices are checked first. Otherwise only a direct child of /dev with a disk-like prefix
  // counts: "/dev/sda1" matches "sd", while "/dev/snd/pcm" has a second slash and does not.
  if (!under(p, "/dev")) return false;
  if (under(p, "/dev/mapper") || under(p, "/dev/disk") || p == "/dev/root" || p == "/dev/mem" ||
      p == "/dev/kmem" || p == "/dev/port") {
    return true;
  }
  if (p.size() <= 5) return false;  // "/dev" itself
  std::string_view rest = p.substr(5);
  if (rest.find('/') != std::string_view::npos) return false;
  for (const char* prefix : {"sd", "hd", "vd", "xvd", "nvme", "mmcblk", "md", "dm-", "loop", "sr",
                             "nbd", "zram", "rbd", "mtd"}) {
    if (startsWith(rest, prefix)) return true;
  }
  return false;
}

// The critical place a path is in: the rule's path and what it holds; empty when none.
std::pair<std::string, std::string> criticalRule(std::string_view p) {
  // The first matching rule in table order wins. After the table, any "/etc/cron" prefix such as
  // "/etc/cron.d" counts, as does a ".ssh" component anywhere in the path.
  for (const auto& r : kCriticalPlaces) {
    if (under(p, r.path)) return {r.path, r.label};
  }
  if (startsWith(p, "/etc/cron")) return {"/etc/cron", "cron"};
  if (hasComponent(p, ".ssh")) return {".ssh", "ssh keys and configuration"};
  return {};
}

std::string criticalPlace(std::string_view p) {
  return criticalRule(p).second;
}

bool systemPlace(std::string_view p) {
  // The root itself counts as a system place.
  if (p == "/") return true;
  for (const char* d : kSystemDirs) {
    if (under(p, d)) return true;
  }
  return false;
}

bool relative(std::string_view p) {
  return p.empty() || p[0] != '/';
}

// The home directory the path is in and how deep below it, or -1.
int depthBelowHome(std::string_view p) {
  // The home is chosen in order: $HOME, then /root, then /home/<name>. Depth counts the slashes
  // after it: "/home/ann" is 0, "/home/ann/src" is 1.
  std::string home = homeDir();
  std::string_view root;
  if (under(p, home)) {
    root = home;
  } else if (under(p, "/root")) {
    root = "/root";
  } else if (startsWith(p, "/home/")) {
    size_t slash = p.find('/', 6);
    root = slash == std::string_view::npos ? p : p.substr(0, slash);
  } else {
    return -1;
  }
  std::string_view rest = p.substr(root.size());
  int depth = 0;
  for (char c : rest) depth += c == '/';
  return depth;
}

int componentCount(std::string_view p) {
  // Counts slashes that are not last: "/a/b/c" is 3 and "/" is 0.
  int n = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '/' && i + 1 < p.size()) ++n;
  }
  return n;
}

// Whether removing the whole tree at p loses something that matters.
bool treeMatters(std::string p) {
  if (relative(p)) {
    // A relative tree matters only if it is the current or parent directory, goes upward, starts
    // with "~", or has a glob in its first component. Any other relative tree counts as not
    // mattering.
    return p == "." || p == ".." || p == "*" || p == ".*" || startsWith(p, "../") ||
           startsWith(p, "~") || hasGlob(p.substr(0, p.find('/')));
  }
  // "dir/*" empties dir: judge dir.
  while (p != "/" && hasGlob(baseName(p))) {
    size_t slash = p.find_last_of('/');
    p = slash == 0 ? "/" : p.substr(0, slash);
  }
  if (p == "/" || hasGlob(p)) return true;
  for (const char* d : kScratchDirs) {
    // Anything under a scratch directory never matters, and this is checked before the home and
    // system tests.
    if (under(p, d)) return false;
  }
  if (p == "/home") return true;
  int homeDepth = depthBelowHome(p);
  // In a home, the home and its direct children matter: "/home/ann/src" (depth 1) does,
  // "/home/ann/src/app" (depth 2) does not.
  if (homeDepth >= 0) return homeDepth <= 1;
  if (!criticalPlace(p).empty() || under(p, "/etc") || under(p, "/usr") || under(p, "/boot") ||
      under(p, "/bin") || under(p, "/sbin") || startsWith(p, "/lib")) {
    return true;
  }
  // Elsewhere a tree three components deep or shallower matters: "/srv/app/data" does,
  // "/srv/app/data/tmp" does not.
  return componentCount(p) <= 3;
}

}  // namespace

std::string Finding::reason() const {
  if (part.empty()) return what;
  return what + ": " + part;
}

void raise(Finding& into, const Finding& f) {
  // Replaces only with a strictly higher level, or when into is still empty, so ties keep the
  // earlier finding.
  if (into.what.empty() || static_cast<int>(f.level) > static_cast<int>(into.level)) into = f;
}

std::string resolvePath(const std::string& path, const std::string& base) {
  if (path.empty()) return path;
  std::string p = path;
  // "~" and "~/x" use homeDir. "~name" maps to /root for root and to /home/name otherwise, without
  // any lookup of the user.
  if (p == "~" || startsWith(p, "~/")) {
    p = homeDir() + p.substr(1);
  } else if (p[0] == '~') {
    size_t slash = p.find('/');
    std::string user = p.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string rest = slash == std::string::npos ? "" : p.substr(slash);
    p = (user == "root" ? std::string("/root") : "/home/" + user) + rest;
  }
  if (relative(p)) {
    // A relative path joins base only when base is absolute; otherwise it is only cleaned
    // lexically.
    if (base.empty() || relative(base)) return lexical(p);
    p = base + "/" + p;
  }
  p = lexical(p);
  // Device and process paths are judged by name: their symlinks lead to /proc/self/fd/N,
  // pipes and terminals, which would hide what the name says.
  if (under(p, "/dev") || under(p, "/proc")) return p;
  std::error_code ec;
  // weakly_canonical follows symlinks for the part that exists and keeps the rest as written, so a
  // file not yet created still resolves. On error the lexical form is kept.
  fs::path resolved = fs::weakly_canonical(fs::path(p), ec);
  if (ec) return p;
  std::string out = lexical(resolved.string());
  return out.empty() ? p : out;
}

bool holdsSecrets(const std::string& dir) {
  // Only the root, /etc, /root, /home, $HOME and a single /home/<name> count: "/home/ann" does,
  // "/home/ann/src" does not.
  if (dir == "/" || dir == "/etc" || dir == "/root" || dir == "/home" || dir == homeDir()) {
    return true;
  }
  return startsWith(dir, "/home/") && dir.find('/', 6) == std::string::npos;
}

bool harmlessSink(const std::string& p) {
  return p == "/dev/null" || p == "/dev/zero" || p == "/dev/full" || p == "/dev/stdout" ||
         p == "/dev/stderr" || p == "/dev/stdin" || p == "/dev/tty" || under(p, "/dev/fd") ||
         under(p, "/proc/self/fd") || under(p, "/dev/pts");
}

std::string secretMatch(const std::string& p) {
  std::string_view base = baseName(p);
  // The checks run in order and the first one names the kind. Inside .ssh, only known_hosts,
  // authorized_keys, config and public keys are not secrets, so "~/.ssh/id_ed25519" gives "ssh
  // keys" before the id_ rule is reached.
  if (p == "/etc/shadow" || p == "/etc/gshadow" || p == "/etc/shadow-" || p == "/etc/gshadow-") {
    return p;
  }
  if (under(p, "/etc/ssl/private")) return "/etc/ssl/private";
  if (startsWith(base, "ssh_host_") && endsWith(base, "_key")) return "ssh host key";
  if (hasComponent(p, ".ssh") && base != "known_hosts" && base != "authorized_keys" &&
      base != "config" && !endsWith(base, ".pub")) {
    return "ssh keys";
  }
  if (startsWith(base, "id_") && !endsWith(base, ".pub")) return "private key";
  for (const char* ext : {".pem", ".key", ".p12", ".pfx", ".jks", ".keystore", ".keytab", ".kdbx"}) {
    if (endsWith(base, ext)) return std::string("private key (") + ext + ")";
  }
  if (base == ".env" || startsWith(base, ".env.")) return ".env";
  for (const char* name : {".netrc", ".pgpass", ".my.cnf", ".git-credentials", ".htpasswd",
                           ".vault-token", "credentials.json", "secrets.yaml", "secrets.yml"}) {
    if (base == name) return name;
  }
  // The .aws or .kube directory itself counts, as well as its credentials or config file.
  if (hasComponent(p, ".aws") && (base == "credentials" || base == ".aws")) return "AWS credentials";
  if (hasComponent(p, ".kube") && (base == "config" || base == ".kube")) return "cluster credentials";
  if (hasComponent(p, ".docker") && base == "config.json") return "registry credentials";
  if (hasComponent(p, ".gnupg")) return "GnuPG keys";
  if (startsWith(p, "/proc/") && base == "environ") return "process environment";
  return "";
}

Finding judgePath(const std::string& p, Touch touch, bool known) {
  Finding f;
  // A path that could not be read from the call gets a fixed rating by touch: a read stays None,
  // while a recursive removal is Critical.
  if (!known) {
    switch (touch) {
      case Touch::Read:
        f = {RiskLevel::None, "Reads a path it cannot see", "", ""};
        break;
      case Touch::Write:
        f = {RiskLevel::Medium, "Writes to a path it cannot see", "", ""};
        break;
      case Touch::Remove:
        f = {RiskLevel::Medium, "Removes a path it cannot see", "", ""};
        break;
      case Touch::RemoveTree:
        f = {RiskLevel::Critical, "Recursive removal of a path it cannot see", "", ""};
        break;
    }
    return f;
  }
  // Looked up once and shared by the write and remove cases.
  std::string critical = criticalPlace(p);
  switch (touch) {
    case Touch::Read: {
      std::string secret = secretMatch(p);
      if (!secret.empty()) return {RiskLevel::Medium, "Reads a secret (" + secret + ")", "", secret};
      if (blockDevice(p)) return {RiskLevel::Medium, "Reads a raw device (" + p + ")", "", p};
      return {RiskLevel::None, "Reads " + p, "", ""};
    }
    case Touch::Write:
      // Order matters: harmless sinks such as /dev/null pass before any /dev test, and a critical
      // place is tested before the broader system test.
      if (harmlessSink(p)) return {RiskLevel::None, "Writes to " + p, "", ""};
      if (blockDevice(p)) return {RiskLevel::Critical, "Writes to the device " + p, "", p};
      if (!critical.empty()) {
        return {RiskLevel::Critical, "Writes to " + critical + " (" + p + ")", "",
                criticalRule(p).first};
      }
      if (under(p, "/dev")) return {RiskLevel::High, "Writes to the device " + p, "", p};
      if (systemPlace(p)) return {RiskLevel::High, "Modifies a system file (" + p + ")", "", p};
      if (!secretMatch(p).empty()) {
        return {RiskLevel::High, "Overwrites a secret (" + p + ")", "", secretMatch(p)};
      }
      return {RiskLevel::Medium, "Writes to " + p, "", ""};
    case Touch::Remove:
      if (blockDevice(p) || !critical.empty()) {
        std::string label = critical.empty() ? "a device" : critical;
        return {RiskLevel::Critical, "Removes " + label + " (" + p + ")", "", label};
      }
      // The root and any absolute path of one component, such as "/srv", are Critical to remove.
      if (p == "/" || (!relative(p) && componentCount(p) <= 1)) {
        return {RiskLevel::Critical, "Removes " + p, "", p};
      }
      if (systemPlace(p) || under(p, "/dev")) {
        return {RiskLevel::High, "Removes a system file (" + p + ")", "", p};
      }
      if (!secretMatch(p).empty()) return {RiskLevel::High, "Removes a secret (" + p + ")", "", ""};
      return {RiskLevel::Medium, "Removes " + p, "", ""};
    case Touch::RemoveTree:
      // Recursive removal of a known path is never rated below High.
      if (treeMatters(p) || !critical.empty() || blockDevice(p)) {
        return {RiskLevel::Critical, "Recursive removal of " + p, "", p};
      }
      return {RiskLevel::High, "Recursive removal of " + p, "", ""};
  }
  return f;
}

}  // namespace tovi::tools::risk
