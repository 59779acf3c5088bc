// The process's working directory: a run works in its configuration's
// directory, so that relative names mean the same from cron, a systemd unit
// or a shell anywhere.
#pragma once

#include <string>

namespace ossmek {

// Makes `directory` the working directory; a DOS error code.
int ChangeWorkingDirectory(const std::string& directory);

// The working directory as an absolute path; empty when it cannot be told.
std::string WorkingDirectory();

// Puts the working directory back, at its end, as it was at its start (a run
// inside a longer-lived process, such as a test, leaves no trace).
class WorkingDirectoryScope {
 public:
  WorkingDirectoryScope();
  ~WorkingDirectoryScope();
  WorkingDirectoryScope(const WorkingDirectoryScope&) = delete;
  WorkingDirectoryScope& operator=(const WorkingDirectoryScope&) = delete;

 private:
  int saved_ = -1;  // a descriptor of the directory left
};

}  // namespace ossmek
