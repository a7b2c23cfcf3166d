#include "logger/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/sys.h"

namespace tovi::logger {

namespace {

constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// Writes lines to the log file. A regular file is rotated at maxBytes so that a long
// session cannot fill the disk; a device such as /dev/null is never rotated.
class FileWriter : public LineWriter {
 public:
  FileWriter(int fd, std::string path, uint64_t size, uint64_t maxBytes)
      : fd_(fd), path_(std::move(path)), size_(size), maxBytes_(maxBytes) {}
  ~FileWriter() override { ::close(fd_); }

  void writeLine(std::string_view line) override {
    std::string buf;
    buf.reserve(line.size() + 1);
    buf.append(line);
    buf.push_back('\n');
    std::lock_guard lock(mu_);
    if (maxBytes_ > 0 && size_ > 0 && size_ + buf.size() > maxBytes_) rotate();
    // A full disk must not take the interface down: a line that cannot be written is lost.
    if (!sys::writeAll(fd_, buf)) size_ += buf.size();
  }

 private:
  // Keeps writing to the current file when the new one cannot be made safely.
  void rotate() {
    std::string previous = path_ + ".1";
    if (::rename(path_.c_str(), previous.c_str()) != 0) return;
    int fd = ::open(path_.c_str(), kOpenFlags | O_EXCL, 0600);
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    ::close(fd_);
    fd_ = fd;
    size_ = 0;
  }

  int fd_;
  std::string path_;
  uint64_t size_;
  uint64_t maxBytes_;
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
  return New(path, level, std::move(module), kMaxLogBytes);
}

Result<Logger> Logger::New(const std::string& path, Level level, std::string module,
                           uint64_t maxBytes) {
  // The default log lives in the shared /tmp: never follow a link planted there, never
  // block on a FIFO, and never write into a file that someone else created for us.
  int fd = ::open(path.c_str(), kOpenFlags, 0600);
  if (fd < 0) {
    return tovi::Error(fmt::format("open {}: {}", path, sys::errnoText(errno)));
  }
  struct stat st {};
  std::string problem;
  if (::fstat(fd, &st) != 0) {
    problem = sys::errnoText(errno);
  } else if (S_ISCHR(st.st_mode)) {
    // A device such as /dev/null is how a user silences the log; it is not ours to own.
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
  bool regular = S_ISREG(st.st_mode);
  auto writer = std::make_shared<FileWriter>(
      fd, path, regular ? static_cast<uint64_t>(st.st_size) : 0, regular ? maxBytes : 0);
  return Logger(std::move(writer), level, std::move(module));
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

namespace {
std::atomic<uint64_t> generation{1};
}  // namespace

uint64_t defaultGeneration() {
  return generation.load(std::memory_order_acquire);
}

void setDefault(const Logger& logger) {
  std::lock_guard lock(defaultMu());
  defaultLogger() = logger;
  generation.fetch_add(1, std::memory_order_acq_rel);
}

tovi::Error InitDefaultFileLogger(const std::string& path, Level level) {
  auto logger = Logger::New(path, level, "");
  if (!logger) return wrap("failed to create file logger", logger.error());
  setDefault(*logger);
  return {};
}

}  // namespace tovi::logger
