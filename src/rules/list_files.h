// The list files of IN and WITHIN: searched line by line, their lines kept
// in memory between tests while the file stays as it was read.
#pragma once

#include <cstdint>
#include <string_view>

#include "area/run_state.h"
#include "area/text.h"
#include "platform/file.h"
#include "platform/file_watch.h"

namespace ossmek {

// What tells one state of a list file from another: a write changes the
// size or the times, a replacement the inode, a change of its permissions the
// change time.
struct ListFileVersion {
  FileIdentity file;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0, changedNs = 0;

  friend bool operator==(const ListFileVersion&, const ListFileVersion&) = default;
};
// The version of a plain file; false for none (missing, a directory, a pipe).
bool ListFileVersionOf(const Text& fileName, ListFileVersion& version);

// A watch of list files, looked at once per rules run: a change is seen by
// the next run's first test.
struct RunWatch {
  FileChangeWatch watch;
  std::uint64_t lookedAtRun = 0;
  std::uint64_t ChangesBy(std::uint64_t run);  // the changes seen up to `run`
};

// Whether the list file holds a line equal to (holds a line containing)
// `foldedText`; LINE becomes the line found, or empty. A list that cannot be
// read is a run-time failure naming the file; a check warns instead.
bool ListHasLine(RunState& state, const Text& fileName, std::string_view foldedText);
bool ListLineContains(RunState& state, const Text& fileName, std::string_view foldedText);

// A list file is asked whether it changed once per rules run (less often
// still while the kernel's watch reports no change): commands of the run that
// change files by other means than APPEND make the next test ask again.
void ForgetListChecks();

// APPEND's side of the kept copies of list files: a line the run appends
// itself goes into the kept copy, so that the next IN need not read the whole
// file again. Made just before the append; Appended after it succeeded.
class ListFileAppend {
 public:
  explicit ListFileAppend(const Text& fileName);
  void Appended(const Text& line);

 private:
  Text fileName_;
  bool current_ = false;  // the kept copy was the file as it stood
};

}  // namespace ossmek
