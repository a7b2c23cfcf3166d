#include "logger/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/sys.h"

namespace tovi::logger {

namespace {

class FileWriter : public LineWriter {
 public:
  explicit FileWriter(int fd) : fd_(fd) {}
  ~FileWriter() override { ::close(fd_); }

  void writeLine(std::string_view line) override {
    std::string buf;
    buf.reserve(line.size() + 1);
    buf.append(line);
    buf.push_back('\n');
    std::lock_guard lock(mu_);
    // A full disk must not take the interface down: a line that cannot be written is lost.
    (void)sys::writeAll(fd_, buf);
  }

 private:
  int fd_;
  std::mutex mu_;
};

std::string timestamp() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  std::tm tm{};
  ::localtime_r(&tv.tv_sec, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return fmt::format("{}.{:03d}", buf, static_cast<int>(tv.tv_usec / 1000));
}

std::string_view baseName(const char* path) {
  std::string_view p(path);
  auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

std::mutex& defaultMu() {
  static std::mutex mu;
  return mu;
}

Logger& defaultLogger() {
  static Logger logger;
  return logger;
}

}  // namespace

std::string_view levelName(Level level) {
  switch (level) {
    case DEBUG:
      return "DEBUG";
    case INFO:
      return "INFO";
    case WARN:
      return "WARN";
    case ERROR:
      return "ERROR";
    default:
      return "UNKNOWN";
  }
}

Result<Logger> Logger::New(const std::string& path, Level level, std::string module) {
  // The default log lives in the shared /tmp: never follow a link planted there, never
  // block on a FIFO, and never write into a file that someone else created for us.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                  0600);
  if (fd < 0) {
    return tovi::Error(fmt::format("open {}: {}", path, sys::errnoText(errno)));
  }
  struct stat st {};
  std::string problem;
  if (::fstat(fd, &st) != 0) {
    problem = sys::errnoText(errno);
  } else if (!S_ISREG(st.st_mode)) {
    problem = "not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    problem = "file is owned by another user";
  }
  if (!problem.empty()) {
    ::close(fd);
    return tovi::Error(fmt::format("open {}: {}", path, problem));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return Logger(std::make_shared<FileWriter>(fd), level, std::move(module));
}

void Logger::write(Level level, SourceLocation loc, std::string_view message) const {
  if (!enabled(level)) return;
  std::string line = timestamp();
  line += fmt::format(" [{:<5}] ", levelName(level));
  if (!module_.empty()) line += fmt::format("[{}] ", module_);
  if (loc.file && *loc.file) line += fmt::format("{}:{} ", baseName(loc.file), loc.line);
  line.append(message);
  writer_->writeLine(line);
}

Logger Default() {
  std::lock_guard lock(defaultMu());
  return defaultLogger();
}

void SetDefault(const Logger& logger) {
  std::lock_guard lock(defaultMu());
  defaultLogger() = logger;
}

tovi::Error InitDefaultFileLogger(const std::string& path, Level level) {
  auto logger = Logger::New(path, level, "");
  if (!logger) return wrap("failed to create file logger", logger.error());
  SetDefault(*logger);
  return {};
}

}  // namespace tovi::logger
