#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/path.h"

namespace ossmek {

namespace {

constexpr std::size_t kMaxLineBytes = 64 * 1024;  // a longer run without a line end is handed on in pieces
constexpr int kExitPollMs = 10;                     // only where the kernel gives no pollable end of a process

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(int fd) {
    Close();
    fd_ = fd;
    return *this;
  }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file the program name stands for, as a shell would find it; empty when none.
std::string FindProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
    std::string path = ResolvePath(name);
    return IsExecutableFile(path) ? path : std::string();
  }
  const char* searchPath = std::getenv("PATH");
  const std::string dirs = searchPath != nullptr ? searchPath : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, end - start);
    const std::string path = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (IsExecutableFile(path)) return path;
    if (end == dirs.size()) return {};
    start = end + 1;
  }
}

// In the child, between fork and exec: only calls that are safe there.
[[noreturn]] void StartChild(const std::string& path, char* const argv[], int input, int output, int failure) {
  ::setpgid(0, 0);  // its own group, so that what it starts ends with it
  ::signal(SIGPIPE, SIG_DFL);
  if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0) ::_exit(127);
  // Nothing else of ours reaches it: a base file held open by a program that
  // outlives the run would keep its locks.
  if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
    for (int fd = 3; fd < 4096; ++fd)
      if (fd != failure) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::execv(path.c_str(), argv);
  const int error = errno;
  [[maybe_unused]] ssize_t written = ::write(failure, &error, sizeof error);
  ::_exit(127);
}

// Output split into lines as it arrives.
class LineSplitter {
 public:
  explicit LineSplitter(const std::function<void(std::string_view)>& sink) : sink_(sink) {}
  void Add(const char* data, std::size_t size) {
    pending_.append(data, size);
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) Emit(start, nl);
    pending_.erase(0, start);
    if (pending_.size() >= kMaxLineBytes) Finish();
  }
  void Finish() {
    if (!pending_.empty()) Emit(0, pending_.size());
    pending_.clear();
  }

 private:
  void Emit(std::size_t start, std::size_t end) {
    std::string_view line(pending_.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (sink_) sink_(line);
  }
  const std::function<void(std::string_view)>& sink_;
  std::string pending_;
};

// SIGPIPE is held back while the input is written: a program that closes its
// input early makes the write fail, not the run end.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
  }
  ~PipeSignalHeld() {
    if (!sigismember(&saved_, SIGPIPE)) {
      sigset_t pending;
      sigemptyset(&pending);
      if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
        const timespec now{0, 0};
        ::sigtimedwait(&pipe_, nullptr, &now);
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }

 private:
  sigset_t pipe_, saved_;
};

bool MakePipe(Descriptor& readEnd, Descriptor& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd = fds[0];
  writeEnd = fds[1];
  return true;
}

ProgramResult Reaped(int status) {
  if (WIFEXITED(status)) return {ProgramEnd::Exited, WEXITSTATUS(status)};
  return {ProgramEnd::Signalled, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

bool ProgramExists(const std::string& program) { return !FindProgram(program).empty(); }

std::string ProgramPath(const std::string& program) { return FindProgram(program); }

ProgramResult RunProgram(const ProgramRun& run) {
  const std::string path = FindProgram(run.program);
  if (path.empty()) return {ProgramEnd::NotFound, ENOENT};

  std::vector<std::string> words;
  words.push_back(run.program);
  words.insert(words.end(), run.arguments.begin(), run.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  Descriptor inRead, inWrite, outRead, outWrite, failRead, failWrite;
  if (!MakePipe(inRead, inWrite) || !MakePipe(outRead, outWrite) || !MakePipe(failRead, failWrite))
    return {ProgramEnd::NotStarted, errno};

  const auto deadline = std::chrono::steady_clock::now() + run.timeLimit;
  const pid_t pid = ::fork();
  if (pid < 0) return {ProgramEnd::NotStarted, errno};
  if (pid == 0) StartChild(path, argv.data(), inRead.get(), outWrite.get(), failWrite.get());
  ::setpgid(pid, pid);
  inRead.Close();
  outWrite.Close();
  failWrite.Close();

  int startError = 0;
  ssize_t got;
  while ((got = ::read(failRead.get(), &startError, sizeof startError)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof startError)) {
    WaitFor(pid);
    return {startError == ENOENT ? ProgramEnd::NotFound : ProgramEnd::NotStarted, startError};
  }

  PipeSignalHeld held;
  ::fcntl(inWrite.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(outRead.get(), F_SETFL, O_NONBLOCK);
  Descriptor exitFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  LineSplitter lines(run.outputLine);
  std::size_t written = 0;
  if (run.input.empty()) inWrite.Close();
  char buffer[8192];

  auto drainOutput = [&] {
    for (;;) {
      const ssize_t n = ::read(outRead.get(), buffer, sizeof buffer);
      if (n > 0) {
        lines.Add(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) outRead.Close();  // every writer has closed it
      return;
    }
  };

  for (;;) {
    auto endIt = [&](ProgramResult result) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      WaitFor(pid);
      if (outRead.open()) drainOutput();
      lines.Finish();
      return result;
    };
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return endIt({ProgramEnd::TimedOut, 0});
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    int waitMs = static_cast<int>(std::min<long long>(left, INT_MAX));
    if (!exitFd.open()) waitMs = std::min(waitMs, kExitPollMs);

    pollfd fds[3];
    nfds_t count = 0;
    int outIndex = -1, inIndex = -1;
    if (outRead.open()) {
      outIndex = static_cast<int>(count);
      fds[count++] = {outRead.get(), POLLIN, 0};
    }
    if (inWrite.open()) {
      inIndex = static_cast<int>(count);
      fds[count++] = {inWrite.get(), POLLOUT, 0};
    }
    if (exitFd.open()) fds[count++] = {exitFd.get(), POLLIN, 0};
    if (::poll(fds, count, waitMs) < 0 && errno != EINTR) return endIt({ProgramEnd::NotStarted, errno});

    if (inIndex >= 0 && fds[inIndex].revents != 0) {
      const ssize_t n = ::write(inWrite.get(), run.input.data() + written, run.input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == run.input.size()) inWrite.Close();
    }
    if (outIndex >= 0 && fds[outIndex].revents != 0) drainOutput();

    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      // What it wrote before its end is shown; a child it left behind that
      // keeps the output open does not hold the run.
      if (outRead.open()) drainOutput();
      lines.Finish();
      return Reaped(status);
    }
  }
}

}  // namespace ossmek
