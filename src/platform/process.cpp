#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/path.h"

namespace ossmek {

namespace {

constexpr std::size_t kMaxLineBytes = 64 * 1024;  // a longer run without a line end is handed on in pieces
constexpr int kExitPollMs = 10;                     // only where the kernel gives no pollable end of a process
constexpr std::size_t kReadBytes = 64 * 1024;        // read per pass, so that the time limit is looked at between
constexpr auto kLeftoverWait = std::chrono::seconds(2);  // for a killed process that cannot end at once (in a hung I/O)
constexpr const char* kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";
// Our variables a program gets besides PATH (LC_ as a prefix): nothing else
// of ours (credentials, our own settings) reaches a program.
constexpr std::string_view kProgramEnvironment[] = {"HOME=", "LANG=", "LC_", "TZ="};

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
  int Release() { return std::exchange(fd_, -1); }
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

std::string SearchPath() {
  const char* searchPath = std::getenv("PATH");
  return searchPath != nullptr ? searchPath : kDefaultSearchPath;
}

// "NAME=value" entries for a program's environment.
std::vector<std::string> ProgramEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    for (std::string_view kept : kProgramEnvironment)
      if (variable.starts_with(kept) && variable.find('=') != std::string_view::npos) {
        entries.emplace_back(variable);
        break;
      }
  }
  // The PATH the program was found in, also where ours is not set.
  entries.push_back("PATH=" + SearchPath());
  return entries;
}

// The file the program name stands for, as a shell would find it; empty when none.
std::string FindProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
    std::string path = ResolvePath(name);
    return IsExecutableFile(path) ? path : std::string();
  }
  const std::string dirs = SearchPath();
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
[[noreturn]] void StartChild(const std::string& path, char* const argv[], char* const envp[], int input, int output,
                             int failure) {
  // Its own session and group: no terminal of ours, and what it starts ends with it.
  ::setsid();
  ::signal(SIGPIPE, SIG_DFL);
  if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0) ::_exit(127);
  // Nothing else of ours reaches it: a base file held open by a program that
  // outlives the run would keep its locks.
  if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
    for (int fd = 3; fd < 4096; ++fd)
      if (fd != failure) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::execve(path.c_str(), argv, envp);
  const int error = errno;
  [[maybe_unused]] ssize_t written = ::write(failure, &error, sizeof error);
  ::_exit(127);
}

// Output split into lines as it arrives.
class LineSplitter {
 public:
  // Keeps a reference, so the sink must outlive the splitter.
  explicit LineSplitter(const std::function<void(std::string_view)>& sink) : sink_(sink) {}
  void Add(const char* data, std::size_t size) {
    pending_.append(data, size);
    std::size_t start = 0;
    // With "ab\ncd" pending, "ab" is emitted and "cd" stays until its line end or Finish arrives.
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
    // The view points into `pending_`; a sink that keeps the text must copy it.
    std::string_view line(pending_.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (sink_) sink_(line);
  }
  const std::function<void(std::string_view)>& sink_;
  std::string pending_;
};

// The program's output: taken up to the limit, the rest read and dropped.
class OutputReader {
 public:
  OutputReader(int fd, const ProgramRun& run) : fd_(fd), lines_(run.outputLine), limit_(run.outputLimit) {}
  bool open() const { return fd_.open(); }
  int get() const { return fd_.get(); }
  bool cut() const { return cut_; }

  // One read: a program that writes without pause still lets the caller
  // look at the time.
  void ReadSome() { Read(kReadBytes); }

  // Once nothing that could write is left, what remains is at most what the pipe holds.
  void ReadRest() {
    const int capacity = fd_.open() ? ::fcntl(fd_.get(), F_GETPIPE_SZ) : 0;
    std::size_t left = capacity > 0 ? static_cast<std::size_t>(capacity) : 1u << 20;
    while (fd_.open() && left > 0) {
      const std::size_t got = Read(std::min(left, kReadBytes));
      if (got == 0) break;
      left -= std::min(left, got);
    }
    lines_.Finish();
  }

 private:
  // Bytes read, 0 when nothing was there (or at the end).
  std::size_t Read(std::size_t most) {
    char buffer[kReadBytes];
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buffer, std::min(most, sizeof buffer));
      if (n > 0) {
        Take(buffer, static_cast<std::size_t>(n));
        return static_cast<std::size_t>(n);
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) fd_.Close();  // every writer has closed it
      return 0;
    }
  }

  void Take(const char* data, std::size_t size) {
    const std::size_t kept = std::min(size, limit_ - taken_);
    if (kept > 0) lines_.Add(data, kept);
    taken_ += kept;
    if (kept < size && !cut_) {
      cut_ = true;
      lines_.Finish();
    }
  }

  Descriptor fd_;
  LineSplitter lines_;
  std::size_t limit_;
  std::size_t taken_ = 0;
  bool cut_ = false;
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
    // If SIGPIPE was blocked before, a pending one may belong to the caller and is left alone.
    // Otherwise it is taken off here, or restoring the mask would deliver it.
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

// NUL-terminated pointer array over `words`, which must outlive it.
std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Our children, as the process table gives them.
std::vector<pid_t> OurChildren() {
  std::vector<pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::string statPath = std::string("/proc/") + entry->d_name + "/stat";
    Descriptor file(::open(statPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.open()) continue;
    char text[512];  // far more than the fields up to the parent's number
    const ssize_t n = ::read(file.get(), text, sizeof text - 1);
    if (n <= 0) continue;
    text[n] = '\0';
    // "pid (name) state ppid ...": the name may hold anything, so look after its last ')'.
    const char* close = std::strrchr(text, ')');
    char state = 0;
    long parent = 0;
    if (close != nullptr && std::sscanf(close + 1, " %c %ld", &state, &parent) == 2 && parent == self)
      children.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return children;
}

// Ends what the program left behind, also what left its group or session:
// as the reaper of our descendants, everything it started whose parent ended
// became our child. Only RunProgram starts processes here, one at a time, so
// every child left at the end of a run belongs to that run.
void EndLeftovers() {
  const auto giveUp = std::chrono::steady_clock::now() + kLeftoverWait;
  for (;;) {
    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(-1, &status, WNOHANG | __WALL)) > 0) {
    }
    if (reaped < 0 && errno == ECHILD) return;  // the usual case, without a look at the process table
    const std::vector<pid_t> children = OurChildren();
    if (children.empty() || std::chrono::steady_clock::now() >= giveUp) return;
    for (pid_t child : children) ::kill(child, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool HasEnded(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT: it stays a zombie, so its number (and its group's) is not
  // reused before the group is killed.
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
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
  std::vector<std::string> environment = ProgramEnvironment();
  std::vector<char*> argv = Pointers(words);
  std::vector<char*> envp = Pointers(environment);

  Descriptor inRead, inWrite, outRead, outWrite, failRead, failWrite;
  if (!MakePipe(inRead, inWrite) || !MakePipe(outRead, outWrite) || !MakePipe(failRead, failWrite))
    return {ProgramEnd::NotStarted, errno};

  // What it starts and leaves behind becomes ours when its parent ends, even
  // in a session of its own, so that it can be found and ended.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  const auto deadline = std::chrono::steady_clock::now() + run.timeLimit;
  const pid_t pid = ::fork();
  if (pid < 0) return {ProgramEnd::NotStarted, errno};
  if (pid == 0) StartChild(path, argv.data(), envp.data(), inRead.get(), outWrite.get(), failWrite.get());
  inRead.Close();
  outWrite.Close();
  failWrite.Close();

  // Read until the exec closes it: after that the child has its own session.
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
  OutputReader output(outRead.Release(), run);
  std::size_t written = 0;
  if (run.input.empty()) inWrite.Close();

  // Every end of the run ends its group and what escaped it; what they wrote
  // before is shown.
  auto endIt = [&](ProgramResult result) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    const int status = WaitFor(pid);
    if (result.end == ProgramEnd::Exited) result = Reaped(status);
    EndLeftovers();
    output.ReadRest();
    result.outputCut = output.cut();
    return result;
  };

  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return endIt({ProgramEnd::TimedOut, 0});
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    int waitMs = static_cast<int>(std::min<long long>(left, INT_MAX));
    if (!exitFd.open()) waitMs = std::min(waitMs, kExitPollMs);

    pollfd fds[3];
    nfds_t count = 0;
    int outIndex = -1, inIndex = -1;
    if (output.open()) {
      outIndex = static_cast<int>(count);
      fds[count++] = {output.get(), POLLIN, 0};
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
    if (outIndex >= 0 && fds[outIndex].revents != 0) output.ReadSome();
    // A child it left behind that keeps the output open does not hold the run.
    if (HasEnded(pid)) return endIt({ProgramEnd::Exited, 0});
  }
}

}  // namespace ossmek
