// The debug log. Every line carries a timestamp, the level, the module and the call
// site; all module copies write through one shared, line-serialising file writer.
// Messages are fmt format strings; with no arguments the text is written verbatim.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "base/error.h"
#include "base/result.h"

namespace tovi::logger {

using Level = int;
inline constexpr Level DEBUG = 0;
inline constexpr Level INFO = 1;
inline constexpr Level WARN = 2;
inline constexpr Level ERROR = 3;

// "DEBUG", "INFO", "WARN", "ERROR", or "UNKNOWN" for any other value.
std::string_view levelName(Level level);

// The place a log call was written, taken from the call site's default arguments.
struct SourceLocation {
  const char* file = nullptr;
  int line = 0;
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          int line = __builtin_LINE()) {
    return SourceLocation{file, line};
  }
};

// A format string checked at compile time, with the location of the call that passed it.
template <class... Args>
struct Format {
  fmt::format_string<Args...> fmt;
  SourceLocation loc;
  template <class S>
  consteval Format(const S& s, SourceLocation l = SourceLocation::current())  // NOLINT
      : fmt(s), loc(l) {}
};

// Without arguments a message is taken verbatim (a '%' or '{' stays as it is), and it may
// be any text, not only a literal.
template <>
struct Format<> {
  std::string_view text;
  SourceLocation loc;
  template <class S>
  Format(const S& s, SourceLocation l = SourceLocation::current())  // NOLINT
      : text(s), loc(l) {}
};

// Writes whole lines; lines from different threads never interleave.
class LineWriter {
 public:
  virtual ~LineWriter() = default;
  virtual void writeLine(std::string_view line) = 0;
};

class Logger {
 public:
  // Writes nowhere, level INFO, no module: the state before the log file is set up.
  Logger() = default;
  Logger(std::shared_ptr<LineWriter> writer, Level level, std::string module)
      : writer_(std::move(writer)), level_(level), module_(std::move(module)) {}

  // Opens path for appending; a new file is readable and writable by its owner only,
  // and a symbolic link at path is refused (the default log lives in a shared /tmp).
  static Result<Logger> New(const std::string& path, Level level, std::string module);
  // As New, rotating the file once it would grow past maxBytes: it moves to path + ".1"
  // (replacing the previous one) and a new file is started.
  static Result<Logger> New(const std::string& path, Level level, std::string module,
                            uint64_t maxBytes);
  // The size at which the debug log is rotated.
  static constexpr uint64_t kMaxLogBytes = 20 * 1024 * 1024;

  Logger WithModule(std::string module) const { return Logger(writer_, level_, std::move(module)); }

  Level level() const { return level_; }
  const std::string& module() const { return module_; }
  bool enabled(Level level) const { return writer_ && level >= level_; }

  template <class... Args>
  void Debug(Format<std::type_identity_t<Args>...> f, Args&&... args) const {
    log(DEBUG, f, std::forward<Args>(args)...);
  }
  template <class... Args>
  void Info(Format<std::type_identity_t<Args>...> f, Args&&... args) const {
    log(INFO, f, std::forward<Args>(args)...);
  }
  template <class... Args>
  void Warn(Format<std::type_identity_t<Args>...> f, Args&&... args) const {
    log(WARN, f, std::forward<Args>(args)...);
  }
  template <class... Args>
  void Error(Format<std::type_identity_t<Args>...> f, Args&&... args) const {
    log(ERROR, f, std::forward<Args>(args)...);
  }

  template <class... Args>
  void log(Level level, const Format<std::type_identity_t<Args>...>& f, Args&&... args) const {
    if (!enabled(level)) return;
    if constexpr (sizeof...(Args) == 0) {
      write(level, f.loc, f.text);
    } else {
      write(level, f.loc, fmt::format(f.fmt, std::forward<Args>(args)...));
    }
  }

  // Writes one already formatted message (used by wrappers that format themselves).
  void write(Level level, SourceLocation loc, std::string_view message) const;

 private:
  std::shared_ptr<LineWriter> writer_;
  Level level_ = INFO;
  std::string module_;
};

// The process-wide default logger.
Logger Default();
void setDefault(const Logger& logger);

// New(path, level, "") made the default; "failed to create file logger: <cause>" on failure.
tovi::Error InitDefaultFileLogger(const std::string& path, Level level);

// Counts the changes of the default logger, so that a module following it learns cheaply
// whether its copy is still current.
uint64_t defaultGeneration();

// A module's own logger. Every module declares one, once, at namespace scope, before any
// log file exists:
//   inline logger::ModuleLogger moduleLog{"llm"};
// and writes moduleLog.Info(...) everywhere. It follows the default logger as it is at
// each call (set up by the entry); set() points it elsewhere for good (tests, or a
// module's SetLogger).
class ModuleLogger {
 public:
  explicit ModuleLogger(std::string module) : module_(std::move(module)) {}

  void set(const Logger& base) {
    auto next = std::make_shared<Logger>(base.WithModule(module_));
    std::lock_guard lock(mu_);
    logger_ = std::move(next);
    set_ = true;
  }
  std::shared_ptr<const Logger> get() const {
    std::lock_guard lock(mu_);
    if (set_) return logger_;
    // Rebuilt only when the default changed, not on every message.
    uint64_t generation = defaultGeneration();
    if (!logger_ || generation != generation_) {
      logger_ = std::make_shared<Logger>(Default().WithModule(module_));
      generation_ = generation;
    }
    return logger_;
  }

  template <class... Args>
  void Debug(Format<std::type_identity_t<Args>...> f, Args&&... args) const {
    if (auto l = get()) l->log(DEBUG, f, std::forward<Args>(args)...);
  }
  template <class... Args>
  void Info(Format<std::type_identity_t<Args>...> f, Args&&... args) const {
    if (auto l = get()) l->log(INFO, f, std::forward<Args>(args)...);
  }
  template <class... Args>
  void Warn(Format<std::type_identity_t<Args>...> f, Args&&... args) const {
    if (auto l = get()) l->log(WARN, f, std::forward<Args>(args)...);
  }
  template <class... Args>
  void Error(Format<std::type_identity_t<Args>...> f, Args&&... args) const {
    if (auto l = get()) l->log(ERROR, f, std::forward<Args>(args)...);
  }

 private:
  std::string module_;
  mutable std::mutex mu_;
  // Under mu_: the logger in use; set_ once set() chose it, else a copy of the default
  // as it was at generation_.
  mutable std::shared_ptr<const Logger> logger_;
  mutable uint64_t generation_ = 0;
  bool set_ = false;
};

}  // namespace tovi::logger
