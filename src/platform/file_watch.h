// Whether watched files may have changed, without a system call per look:
// the kernel raises SIGIO whenever a name in a watched directory is made,
// removed or renamed, or a file in it is written or has its attributes
// changed (dnotify), and one look reads that flag. A watch of that kind
// costs nothing to take down; an inotify instance costs a run ~16 ms at
// exit, when the kernel destroys it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ossmek {

class FileChangeWatch {
 public:
  FileChangeWatch() = default;
  FileChangeWatch(const FileChangeWatch&) = delete;
  FileChangeWatch& operator=(const FileChangeWatch&) = delete;
  ~FileChangeWatch();

  // Starts watching the file `name` (found as opening it finds it), the
  // names of its directory and the directory's own name. False when the file
  // cannot be watched reliably: no watch could be set, SIGIO is another
  // part's, the file has other names (a write through one of them elsewhere
  // goes unreported), or it lies on a network file system, whose changes
  // made on other hosts are never reported. The caller then asks the file.
  bool Watch(std::string_view name);

  // Rises whenever a look finds that a watched file or directory may have
  // changed since the last look.
  void Look();
  std::uint64_t Changes() const { return changes_; }

 private:
  bool WatchDirectory(const std::string& directory);
  std::vector<int> directories_;  // open, each watched once
  std::vector<std::pair<std::uint64_t, std::uint64_t>> watched_;  // their device and inode
  std::uint64_t changes_ = 0;
  int notesSeen_ = -1;  // the signal count at the last look; none yet: the first look counts a change
};

}  // namespace ossmek
