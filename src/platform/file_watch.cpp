#include "platform/file_watch.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <csignal>

#include "platform/path.h"

namespace ossmek {

namespace {

// Set when the kernel queued a note since the last look: a look that finds
// it clear needs no system call.
volatile std::sig_atomic_t noteQueued = 1;

void OnNoteQueued(int) { noteQueued = 1; }

// Asks for SIGIO whenever a note is queued on `fd`, unless something else
// of the program handles that signal already.
bool SignalNotes(int fd) {
  struct sigaction previous {};
  if (::sigaction(SIGIO, nullptr, &previous) != 0) return false;
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != OnNoteQueued) return false;
  struct sigaction action {};
  action.sa_handler = OnNoteQueued;
  action.sa_flags = SA_RESTART;  // the platform calls retry on EINTR anyway
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGIO, &action, nullptr) != 0) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETOWN, ::getpid()) == 0 && ::fcntl(fd, F_SETFL, flags | O_ASYNC) == 0;
}

// File systems that report only the changes made on this host.
bool IsNetworkFileSystem(const std::string& path) {
  struct statfs fs;
  if (::statfs(path.c_str(), &fs) != 0) return true;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE
    case 0x01021997:  // 9P
    case 0x73757245:  // Coda
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x00C36400:  // Ceph
    case 0x01161970:  // GFS2
    case 0x7461636F:  // OCFS2
    case 0x47504653:  // GPFS
    case 0x0BD00BD0:  // Lustre
      return true;
    default:
      return false;
  }
}

// The name as written when it names an existing file, otherwise resolved
// without regard to case: the file opening it would find.
std::string PathOf(std::string_view name) {
  struct stat st;
  const std::string written(name);
  if (!name.empty() && name.find('\\') == std::string_view::npos && ::stat(written.c_str(), &st) == 0) return written;
  return ResolvePath(name);
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

FileChangeWatch::~FileChangeWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileChangeWatch::Start() {
  if (fd_ < 0 && !broken_) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    broken_ = fd_ < 0;
    signalled_ = !broken_ && SignalNotes(fd_);
  }
  return !broken_;
}

bool FileChangeWatch::Watch(std::string_view name) {
  const std::string path = PathOf(name);
  const std::string directory = DirectoryOf(path);
  if (!Start() || IsNetworkFileSystem(directory)) return false;
  constexpr std::uint32_t kFileChanges = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
  constexpr std::uint32_t kNameChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                         IN_MOVE_SELF | IN_ATTRIB;
  // A directory watch set again keeps what it watched before.
  return ::inotify_add_watch(fd_, directory.c_str(), kNameChanges | IN_MASK_ADD | IN_ONLYDIR) >= 0 &&
         ::inotify_add_watch(fd_, path.c_str(), kFileChanges) >= 0;
}

void FileChangeWatch::Look() {
  if (fd_ < 0) return;
  if (signalled_ && noteQueued == 0) return;
  noteQueued = 0;  // cleared before reading: a note queued meanwhile is read now or signalled again
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got > 0) {
      ++changes_;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;
    // The notes can no longer be read: from now on every look finds a change.
    ++changes_;
    signalled_ = false;
    return;
  }
}

}  // namespace ossmek
