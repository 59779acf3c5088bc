#include "platform/file_watch.h"

#include <errno.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>

namespace ossmek {

namespace {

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
  }
  return !broken_;
}

bool FileChangeWatch::Watch(const std::string& path) {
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
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got > 0) {
      ++changes_;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;
    // The notes can no longer be read: from now on everything may have changed.
    ++changes_;
    return;
  }
}

}  // namespace ossmek
