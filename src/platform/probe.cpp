/*
 * Each query resolves the name and asks the system anew, so answers describe the moment of the
 * call only.
 */
#include "platform/probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/path.h"

namespace ossmek {

PathKind KindOfPath(std::string_view dosName) {
  struct stat st;
  if (dosName.empty() || ::stat(ResolvePath(dosName).c_str(), &st) != 0) return PathKind::Missing;
  if (S_ISREG(st.st_mode)) return PathKind::File;
  if (S_ISDIR(st.st_mode)) return PathKind::Directory;
  return PathKind::Other;
}

// access() judges by the real user and group, not the effective ones.
std::string AccessProblem(std::string_view dosName) {
  if (::access(ResolvePath(dosName).c_str(), R_OK | W_OK) == 0) return std::string();
  return std::strerror(errno);
}

std::string FileStart(std::string_view dosName, std::size_t count) {
  std::string bytes(count, '\0');
  const int fd = ::open(ResolvePath(dosName).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::read(fd, bytes.data() + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error both stop here and keep what arrived: asking for 16 bytes of a
    // 10-byte file gives 10.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

}  // namespace ossmek
