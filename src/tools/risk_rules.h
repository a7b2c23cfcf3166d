// Internal: the judgements behind RiskAssessor, shared by the file tools and the command
// assessment.
#pragma once

#include <string>

#include "tools/risk.h"

namespace tovi::tools::risk {

struct Finding {
  RiskLevel level = RiskLevel::None;
  std::string what;   // the judgement, e.g. "Recursive removal of /var/lib/mysql"
  std::string part;   // the piece of the command line it is about; empty for file tools
  std::string match;  // the rule that matched, when a path rule did

  // "what: part", or just what.
  std::string reason() const;
};

// Keeps the more severe of the two; on a tie the earlier one.
void raise(Finding& into, const Finding& f);

// What a path looks like once ".", "..", "//", "~" and symlinks of components that exist are
// resolved. A relative path is resolved against base; with an empty base it stays relative.
// Never throws.
std::string resolvePath(const std::string& path, const std::string& base);

enum class Touch { Read, Write, Remove, RemoveTree };

// How risky it is to touch the (resolved) path in that way. known=false: the path holds an
// expansion whose value cannot be seen.
Finding judgePath(const std::string& resolved, Touch touch, bool known = true);

// The secret or sensitive place a path is, or empty: "/etc/shadow", "private key", ".env".
std::string secretMatch(const std::string& resolved);

// A directory whose tree holds secrets somewhere (/etc/shadow, keys under homes, .env files):
// reading everything below it reads them.
bool holdsSecrets(const std::string& resolvedDir);

// A device or pseudo file that is harmless to write to (/dev/null, /dev/stderr, ...).
bool harmlessSink(const std::string& resolved);

// The whole command line: the highest part wins and the reason names it.
Finding assessCommandLine(const std::string& command, const std::string& workDir);

}  // namespace tovi::tools::risk
