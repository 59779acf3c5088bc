/*
 * Looks for the first place on the way to a file where someone other than its owner could write,
 * and sets the process's file creation mask. The search makes the resolved name absolute, then
 * walks it from the root down, splicing each symlink's target into the names still to visit. Each
 * directory or file reached is judged by its mode bits, with account lookups deciding whether a
 * group-writable one is really shared. An empty result means either that nothing was found or that
 * the walk could not be completed.
 */
#include "platform/file_permissions.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <vector>

#include "platform/path.h"

namespace ossmek {

namespace {

// As the kernel allows when it resolves a name.
constexpr int kMaxSymlinks = 40;
constexpr std::size_t kMaxAccountBuffer = 1 << 20;

// Runs a getpwuid_r/getgrgid_r style lookup with a buffer that grows as asked.
template <typename Entry, typename Lookup>
bool LookUp(Entry& entry, std::vector<char>& buffer, Lookup lookup) {
  // The strings in `entry` point into `buffer`, so the caller owns both and must keep the buffer
  // alive while it reads the entry.
  buffer.resize(16 * 1024);
  for (;;) {
    Entry* found = nullptr;
    const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < kMaxAccountBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // A lookup that finds no such account reports no error but leaves `found` null, so both are
    // tested.
    return error == 0 && found != nullptr;
  }
}

std::string GroupName(gid_t gid) {
  group entry{};
  std::vector<char> buffer;
  if (LookUp(entry, buffer, [gid](group* g, char* b, std::size_t n, group** r) { return ::getgrgid_r(gid, g, b, n, r); }))
    return entry.gr_name;
  return std::to_string(gid);
}

// A user private group: the owner's primary group, naming no other member.
bool IsOwnersOwnGroup(uid_t owner, gid_t gid) {
  passwd user{};
  std::vector<char> userBuffer;
  if (!LookUp(user, userBuffer, [owner](passwd* p, char* b, std::size_t n, passwd** r) {
        return ::getpwuid_r(owner, p, b, n, r);
      }))
    return false;
  if (user.pw_gid != gid) return false;
  group entry{};
  std::vector<char> groupBuffer;
  if (!LookUp(entry, groupBuffer, [gid](group* g, char* b, std::size_t n, group** r) { return ::getgrgid_r(gid, g, b, n, r); }))
    return false;
  // The owner may be listed in the group by name; any other name makes the group shared.
  for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member)
    if (std::string_view(*member) != user.pw_name) return false;
  return true;
}

// Write permission for everyone is tested before the group's, and is told apart by an empty group
// name. The mode handed back keeps the permission, setuid, setgid and sticky bits without the file
// type.
std::optional<ForeignWriteAccess> OpenToOthers(const std::string& path, const struct stat& status) {
  const bool directory = S_ISDIR(status.st_mode);
  // In a sticky directory only an entry's owner may rename or remove it.
  if (directory && (status.st_mode & S_ISVTX) != 0) return std::nullopt;
  const unsigned mode = status.st_mode & 07777;
  if ((status.st_mode & S_IWOTH) != 0) return ForeignWriteAccess{path, directory, std::string(), mode};
  if ((status.st_mode & S_IWGRP) != 0 && !IsOwnersOwnGroup(status.st_uid, status.st_gid))
    return ForeignWriteAccess{path, directory, GroupName(status.st_gid), mode};
  return std::nullopt;
}

// Empty parts are dropped: "/a//b/" gives "a" and "b". Without a further slash, `end` is clamped
// to the size, so `start` passes it and the loop ends.
std::deque<std::string> Components(const std::string& path) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string Child(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// "/a/b" gives "/a"; "/a" and "/" both give "/", so ".." never climbs above the root.
std::string Parent(const std::string& directory) {
  const std::size_t slash = directory.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : directory.substr(0, slash);
}

// readlink adds no terminator and cuts a long target silently, so a completely filled buffer
// counts as failure.
std::string LinkTarget(const std::string& link) {
  std::vector<char> buffer(PATH_MAX);
  const ssize_t got = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (got <= 0 || static_cast<std::size_t>(got) >= buffer.size()) return std::string();
  return std::string(buffer.data(), static_cast<std::size_t>(got));
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> buffer(PATH_MAX);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return std::string();
  return std::string(buffer.data()) + "/" + path;
}

}  // namespace

unsigned SetCreationMask(unsigned mask) { return static_cast<unsigned>(::umask(static_cast<mode_t>(mask & kMaxCreationMask))); }

// umask can only be read by setting it, hence two calls: the first fetches the inherited mask, the
// second adds the default bits to it, so a stricter inherited mask is never loosened.
DefaultCreationMaskScope::DefaultCreationMaskScope() : inherited_(SetCreationMask(kDefaultCreationMask)) {
  SetCreationMask(inherited_ | kDefaultCreationMask);
}

DefaultCreationMaskScope::~DefaultCreationMaskScope() { SetCreationMask(inherited_); }

std::optional<ForeignWriteAccess> FindForeignWriteAccess(std::string_view dosName) {
  const std::string path = AbsolutePath(ResolvePath(dosName));
  if (path.empty()) return std::nullopt;
  struct stat status;
  if (::lstat("/", &status) != 0) return std::nullopt;
  if (auto open = OpenToOthers("/", status)) return open;
  // Walked one name at a time, so that each directory a symlink leads
  // through is looked at as well as the one that holds the link.
  std::deque<std::string> rest = Components(path);
  std::string current = "/";
  int links = 0;
  while (!rest.empty()) {
    const std::string name = rest.front();
    rest.pop_front();
    if (name == ".") continue;
    // `current` never contains a symlink, so cutting its last name gives the true parent.
    if (name == "..") {
      current = Parent(current);
      continue;
    }
    const std::string next = Child(current, name);
    if (::lstat(next.c_str(), &status) != 0) return std::nullopt;
    // A link's own mode bits grant nothing (Linux shows 0777), so it is followed, not judged.
    if (S_ISLNK(status.st_mode)) {
      const std::string target = LinkTarget(next);
      if (target.empty() || ++links > kMaxSymlinks) return std::nullopt;
      // With /a/l/x and l pointing to ../b, `current` is /a and the rest becomes "..", "b", "x",
      // leading to /b/x. An absolute target restarts at the root, already checked above.
      const std::deque<std::string> parts = Components(target);
      rest.insert(rest.begin(), parts.begin(), parts.end());
      if (target[0] == '/') current = "/";
      continue;
    }
    if (auto open = OpenToOthers(next, status)) return open;
    current = next;
  }
  return std::nullopt;
}

}  // namespace ossmek
