#include "platform/file_watch.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <climits>
#include <csignal>

#include "platform/path.h"

namespace ossmek {

namespace {

// Counts the changes the kernel told of: a look that finds the count as it
// was needs no system call. Each watch keeps the count it last saw.
volatile std::sig_atomic_t notesTold = 0;

void OnNoteQueued(int) { notesTold = notesTold == INT_MAX ? 0 : notesTold + 1; }

// Takes SIGIO for the notes, unless something else of the program handles
// that signal already.
bool ClaimSignal() {
  struct sigaction previous {};
  if (::sigaction(SIGIO, nullptr, &previous) != 0) return false;
  if (previous.sa_handler == OnNoteQueued) return true;
  if (previous.sa_handler != SIG_DFL) return false;
  struct sigaction action {};
  action.sa_handler = OnNoteQueued;
  action.sa_flags = SA_RESTART;  // the platform calls retry on EINTR anyway
  sigemptyset(&action.sa_mask);
  return ::sigaction(SIGIO, &action, nullptr) == 0;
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
  for (int fd : directories_) ::close(fd);
}

bool FileChangeWatch::WatchDirectory(const std::string& directory) {
  struct stat st;
  if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const std::pair<std::uint64_t, std::uint64_t> id{st.st_dev, st.st_ino};
  for (const auto& known : watched_)
    if (known == id) return true;
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  constexpr long kChanges = DN_MODIFY | DN_CREATE | DN_DELETE | DN_RENAME | DN_ATTRIB | DN_MULTISHOT;
  if (::fcntl(fd, F_NOTIFY, kChanges) != 0) {
    ::close(fd);
    return false;
  }
  directories_.push_back(fd);
  watched_.push_back(id);
  return true;
}

bool FileChangeWatch::Watch(std::string_view name) {
  const std::string path = PathOf(name);
  const std::string directory = DirectoryOf(path);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || st.st_nlink != 1 || IsNetworkFileSystem(directory) || !ClaimSignal())
    return false;
  // The directory's own name lies in its parent: a rename or removal of it
  // is told there.
  const std::string parent = directory == "/" ? directory : directory + "/..";
  return WatchDirectory(directory) && WatchDirectory(parent);
}

void FileChangeWatch::Look() {
  if (directories_.empty() || notesTold == notesSeen_) return;
  notesSeen_ = notesTold;  // a change told meanwhile moves the count on again
  ++changes_;
}

}  // namespace ossmek
