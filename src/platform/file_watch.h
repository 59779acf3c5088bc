// Whether watched files may have changed, without a system call per file: the
// kernel queues a note of every change to a watched file, and of every name
// made, removed or renamed in its directory, and one look reads them all. It
// also raises SIGIO when it queues one (when nothing else handles that
// signal), so a look that finds no note raised makes no system call at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ossmek {

class FileChangeWatch {
 public:
  FileChangeWatch() = default;
  FileChangeWatch(const FileChangeWatch&) = delete;
  FileChangeWatch& operator=(const FileChangeWatch&) = delete;
  ~FileChangeWatch();

  // Starts watching the file `name` (found as opening it finds it) and the
  // names of its directory. False when the file cannot be watched reliably:
  // no watch could be set, or it lies on a network file system, whose changes
  // made on other hosts are never reported. The caller then asks the file.
  bool Watch(std::string_view name);

  // Rises whenever a look finds that a watched file or directory may have
  // changed (a lost note counts as a change). Look() reads what the kernel
  // queued since the last look.
  void Look();
  std::uint64_t Changes() const { return changes_; }

 private:
  bool Start();
  int fd_ = -1;
  bool broken_ = false;
  bool signalled_ = false;  // SIGIO tells of queued notes
  std::uint64_t changes_ = 0;
};

}  // namespace ossmek
