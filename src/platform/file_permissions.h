// Permissions: the mask the program's new files are made with, and who
// besides a file's owner and root could change what a name stands for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ossmek {

// New files get no write permission for the group or others unless the
// operator asks for it (UMASK): a 0666 list file would let any local user
// steer the rules that read it.
constexpr unsigned kDefaultCreationMask = 022;
constexpr unsigned kMaxCreationMask = 0777;

// Sets the process's file creation mask (umask) and gives the one it replaces.
unsigned SetCreationMask(unsigned mask);

// While it lives, the mask is at least as strict as kDefaultCreationMask (a
// stricter inherited one stays); the inherited mask is back at its end, so a
// run inside a test leaves the test's own mask as it found it.
class DefaultCreationMaskScope {
 public:
  DefaultCreationMaskScope();
  ~DefaultCreationMaskScope();
  DefaultCreationMaskScope(const DefaultCreationMaskScope&) = delete;
  DefaultCreationMaskScope& operator=(const DefaultCreationMaskScope&) = delete;

 private:
  unsigned inherited_;
};

// Someone besides the owner and root who could change a file: write
// permission on the file itself, or on a directory on the way to it that has
// no sticky bit (its entries can then be renamed and replaced).
struct ForeignWriteAccess {
  std::string path;        // the file or directory, symlinks resolved
  bool directory = false;  // a directory on the way to the file
  std::string group;       // the group that may write; empty: everyone may
  unsigned mode = 0;       // its permission bits
};

// Looks at the file a DOS-style name stands for (resolved as an open would,
// relative to the working directory) and at every directory from the root
// down to it, symlinks followed. Group write permission counts unless the
// group is the owner's own (the owner's primary group, with no other member).
// Nothing when none of them is open to others; a name that does not exist
// is looked at as far as it goes.
std::optional<ForeignWriteAccess> FindForeignWriteAccess(std::string_view dosName);

}  // namespace ossmek
