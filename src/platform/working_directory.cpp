/*
 * Moves the process between directories and drops resolved paths after each successful move, since
 * a relative name then starts from another place.
 */
#include "platform/working_directory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/dos_error.h"
#include "platform/path.h"

namespace ossmek {

int ChangeWorkingDirectory(const std::string& directory) {
  // An empty name counts as success and leaves the directory as it is.
  if (directory.empty()) return kDosOk;
  if (::chdir(ResolvePath(directory).c_str()) != 0) return DosCodeFromErrno(errno);
  ForgetResolvedPaths();
  return kDosOk;
}

std::string WorkingDirectory() {
  std::vector<char> buffer(PATH_MAX);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return std::string();
  return std::string(buffer.data());
}

// A descriptor, unlike a saved path, still leads back after the directory is renamed.
WorkingDirectoryScope::WorkingDirectoryScope() : saved_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

WorkingDirectoryScope::~WorkingDirectoryScope() {
  if (saved_ < 0) return;
  if (::fchdir(saved_) == 0) ForgetResolvedPaths();
  ::close(saved_);
}

}  // namespace ossmek
