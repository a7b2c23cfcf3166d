#include "ui/shell_port.h"

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "terminal/proc.h"

namespace tovi::ui {

Result<std::unique_ptr<ShellPort>> PtyShellPort::start() {
  auto pty = terminal::New();
  if (!pty.ok()) return wrap("failed to create PTY", pty.error());
  return std::unique_ptr<ShellPort>(new PtyShellPort(std::move(*pty)));
}

bool PtyShellPort::isOpen() const {
  return pty_ && pty_->File() && !pty_->File()->isClosed();
}

PtyShellPort::PtyShellPort(std::unique_ptr<terminal::PTY> pty) : pty_(std::move(pty)) {
  writer_ = std::thread([this] { drain(); });
}

PtyShellPort::~PtyShellPort() {
  if (pty_) (void)pty_->Close();  // ends a write still waiting for the shell
  stopWriter();
}

Error PtyShellPort::write(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (!isOpen()) return pty_->Write(bytes).second;
  std::lock_guard lock(writeMu_);
  if (writeError_) return writeError_;
  if (writerStop_) return Error("the shell's input is closed");
  if (pendingBytes_ + bytes.size() > kWriteQueueLimit) {
    return Error(fmt::format(
        "the shell is not reading its input: {} bytes are still waiting, {} more were not sent",
        pendingBytes_, bytes.size()));
  }
  pending_.emplace_back(bytes);
  pendingBytes_ += bytes.size();
  writeCv_.notify_all();
  return {};
}

void PtyShellPort::drain() {
  for (;;) {
    std::string chunk;
    {
      std::unique_lock lock(writeMu_);
      writeCv_.wait(lock, [&] { return writerStop_ || !pending_.empty(); });
      if (pending_.empty()) return;
      chunk = std::move(pending_.front());
      pending_.pop_front();
    }
    Error err = pty_->Write(chunk).second;
    std::lock_guard lock(writeMu_);
    pendingBytes_ -= chunk.size();
    if (err) {
      // The rest would arrive out of order or not at all; the next write reports why.
      if (!writeError_) writeError_ = err;
      pendingBytes_ = 0;
      pending_.clear();
    }
  }
}

void PtyShellPort::stopWriter() {
  {
    std::lock_guard lock(writeMu_);
    writerStop_ = true;
    writeCv_.notify_all();
  }
  if (writer_.joinable()) writer_.join();
}

Error PtyShellPort::resize(uint16_t rows, uint16_t cols) {
  return pty_->Resize(rows, cols);
}

tui::Cmd PtyShellPort::listen() {
  if (!post_) return terminal::ListenPTY(pty_->File());
  pty_->File()->deliverNext([post = post_](terminal::PtyOutputMsg msg) { post(std::move(msg)); });
  return nullptr;
}

tui::Cmd PtyShellPort::listenInOrder() {
  if (!post_) return terminal::ListenPTY(pty_->File());
  return [file = pty_->File(), post = post_]() -> tui::Msg {
    file->deliverNext([post](terminal::PtyOutputMsg msg) { post(std::move(msg)); });
    return {};
  };
}

terminal::TerminalEmulator* PtyShellPort::emulator() {
  return pty_->Emulator();
}

std::optional<std::string> PtyShellPort::workDir() const {
  if (pty_->pid() <= 0) return std::nullopt;
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pty_->pid()) + "/cwd", ec);
  if (ec) return std::nullopt;
  return target.string();
}

namespace {

// The parent of pid from /proc, or 0.
pid_t parentOf(pid_t pid) {
  auto stat = terminal::readProcStat(pid);
  return stat ? stat->ppid : 0;
}

}  // namespace

// The id comes from the shell's output, which any program may imitate, so it counts only
// for a process that descends from the shell.
std::optional<std::string> PtyShellPort::workDirOf(int pid) const {
  pid_t shell = pty_->pid();
  if (pid <= 0 || shell <= 0 || pid == shell) return workDir();
  constexpr int kMaxDepth = 64;
  pid_t p = static_cast<pid_t>(pid);
  for (int i = 0; i < kMaxDepth && p > 1 && p != shell; ++i) p = parentOf(p);
  if (p != shell) return workDir();
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
  if (ec) return std::nullopt;
  return target.string();
}

std::optional<std::string> PtyShellPort::program() const {
  if (pty_->pid() <= 0) return std::nullopt;
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pty_->pid()) + "/exe", ec);
  if (ec) return std::nullopt;
  return target.string();
}

// The shell's children grouped by process group: with job control on, each job (a whole
// pipeline) has a group of its own. Counted while the shell waits at its prompt, so no
// command of the user's is among them.
int PtyShellPort::jobCount() const {
  pid_t pid = pty_->pid();
  if (pid <= 0) return 0;
  std::vector<pid_t> kids;
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  if (children) {
    long child = 0;
    while (children >> child) kids.push_back(static_cast<pid_t>(child));
  } else {
    // Kernels without the children list: every process whose parent is the shell.
    for (const auto& p : terminal::allProcStats()) {
      if (p.ppid == pid) kids.push_back(p.pid);
    }
  }
  std::set<pid_t> groups;
  pid_t own = ::getpgid(pid);
  for (pid_t child : kids) {
    pid_t group = ::getpgid(child);
    if (group > 0 && group != own) groups.insert(group);
  }
  return static_cast<int>(groups.size());
}

Error PtyShellPort::stop() {
  // A shell that already ended cannot be signalled; that is the expected way out after
  // "exit", so only closing can fail in a way worth reporting.
  (void)pty_->signal(SIGTERM);
  Error err = pty_->Close();
  stopWriter();
  return err;
}

}  // namespace tovi::ui
