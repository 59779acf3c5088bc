// File names as the DOS-era configuration writes them, met on Linux: '\' is a
// separator, and every component is matched without regard to case.
#pragma once

#include <string>
#include <string_view>

namespace ossmek {

// Turns a DOS-style name into a Linux path. '\' becomes '/'. Each existing
// component is matched case-insensitively (an exact-case match wins); the first
// component that does not exist, and everything after it, keep the case written.
// A drive prefix "C:" is kept as an ordinary name component (no drives on Linux).
std::string ResolvePath(std::string_view dosName);

// Drops what the look-ups above learnt of directories; a change of the
// working directory gives relative names other meanings.
void ForgetResolvedPaths();

// True when the directory that would hold `dosName` exists (for ENOENT -> 2 or 3).
bool ParentDirectoryExists(std::string_view dosName);

// The Linux path `path` stands for with every symlink among its directories
// resolved; the last component is kept as it is, link or not. `path` itself
// when a directory cannot be resolved.
std::string WithDirectoriesResolved(const std::string& path);

// True when the last component of the Linux path is a symlink.
bool IsSymlink(const std::string& path);

}  // namespace ossmek
