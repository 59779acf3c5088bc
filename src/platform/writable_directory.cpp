/*
 * Answers from file metadata and access checks alone, creating nothing, so an answer holds only
 * for the moment of the call.
 */
#include "platform/writable_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace ossmek {

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool IsWritableDirectory(std::string_view path) {
  const std::string name(path);
  struct stat st;
  // Making an entry takes both write and search permission on the directory.
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(name.c_str(), W_OK | X_OK) == 0;
}

bool IsWritableFile(std::string_view path) {
  const std::string name(path);
  return !name.empty() && ::access(name.c_str(), W_OK) == 0;
}

bool CanCreateDirectory(std::string_view path) {
  std::filesystem::path at = std::filesystem::path(std::string(path)).lexically_normal();
  if (at.empty() || Exists(at.string())) return false;
  while (at.has_parent_path() && at.parent_path() != at) {
    at = at.parent_path();
    // With only /srv present, /srv/a/b steps up through /srv/a to /srv, whose answer is final.
    if (Exists(at.string())) return IsWritableDirectory(at.string());
  }
  return false;
}

}  // namespace ossmek
