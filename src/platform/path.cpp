/*
 * Finds the file on disk that a name with '\' separators and any letter case stands for. The
 * spelling as written is tried first; failing that, the directories are resolved one by one from
 * the front, each component looked up in an upper-cased listing of its parent. One process-wide
 * cache behind one mutex keeps resolved directories and listings between calls. What it remembers
 * is checked against the disk before it is used, so a changed directory costs a new read, not a
 * wrong path. The last two functions take Linux paths and bypass the cache.
 */
#include "platform/path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/ascii.h"

namespace ossmek {
namespace {

// A listing taken this soon after the directory last changed may miss a later
// change that leaves the directory's time stamp as it was (coarse clocks, FAT).
constexpr long kYoungListingSeconds = 3;
// At either limit the whole map is emptied, with no eviction of single entries.
constexpr std::size_t kMaxCachedListings = 64;
constexpr std::size_t kMaxCachedPrefixes = 1024;

std::string Folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = UpperChar(c);
  return out;
}

std::string WithSlashes(std::string_view dosName) {
  std::string path(dosName);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

// An empty directory means the current one, so the name stays relative; "/" gets no second slash.
std::string Join(const std::string& dir, std::string_view name) {
  if (name.empty()) return dir;
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// Does not follow links, so a symlink whose target is missing still counts as an existing name.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.empty() ? "." : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Two equal versions are taken to mean an unchanged directory. The inode tells apart a directory
// that was replaced by another under the same name.
struct DirVersion {
  timespec mtime{}, ctime{};
  ino_t inode = 0;
  off_t size = 0;
  nlink_t links = 0;

  bool operator==(const DirVersion& o) const {
    return mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec &&
           inode == o.inode && size == o.size && links == o.links;
  }
};

bool ReadVersion(const std::string& dir, DirVersion& version) {
  struct stat st;
  if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  version.mtime = st.st_mtim;
  version.ctime = st.st_ctim;
  version.inode = st.st_ino;
  version.size = st.st_size;
  version.links = st.st_nlink;
  return true;
}

struct Listing {
  // Taken before the names are read: a change during the reading leaves an old version here, and
  // the next look-up reads again.
  DirVersion version;
  bool young = false;
  std::unordered_map<std::string, std::string> byFoldedName;  // first name on disk wins
};

// When `exists` is false, `path` still holds the joined name, with the case as written from the
// first missing component on.
struct Resolved {
  std::string path;
  bool exists = false;
};

class PathCache {
 public:
  std::string Resolve(std::string_view dosName) {
    std::string path = WithSlashes(dosName);
    // Done before the lock, as it touches nothing cached.
    if (path.empty() || Exists(path)) return path;  // the exact case is there: nothing to do
    std::lock_guard<std::mutex> guard(mutex_);
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ResolveEntry({"", true}, path).path;
    Resolved dir = ResolveDirectory(ParentOf(path, slash));
    std::string name = path.substr(slash + 1);
    // A trailing separator is kept: "DATA\" with "data" on disk gives "data/".
    if (name.empty()) return dir.path.empty() || dir.path.back() == '/' ? dir.path : dir.path + "/";
    return ResolveEntry(dir, name).path;
  }

  void Forget() {
    std::lock_guard<std::mutex> guard(mutex_);
    prefixes_.clear();
    listings_.clear();
  }

  // Trailing separators are dropped first, so "A\B\" asks for A and not for A\B.
  bool ParentExists(std::string_view dosName) {
    std::string path = WithSlashes(dosName);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::lock_guard<std::mutex> guard(mutex_);
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return IsDir("");
    Resolved dir = ResolveDirectory(ParentOf(path, slash));
    return dir.exists && IsDir(dir.path);
  }

 private:
  static std::string ParentOf(const std::string& path, std::size_t slash) {
    // The parent of "/x" must be "/": an empty string would mean the current directory.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
  }

  // `written` uses '/' and names a directory; "" is the current one.
  Resolved ResolveDirectory(const std::string& written) {
    if (written.empty() || written == "/") return {written, true};
    auto cached = prefixes_.find(written);
    if (cached != prefixes_.end()) {
      // The directory may have gone since it was remembered; then the entry is dropped and the
      // name resolved afresh.
      if (IsDir(cached->second)) return {cached->second, true};
      prefixes_.erase(cached);
    }
    std::size_t slash = written.find_last_of('/');
    Resolved parent = slash == std::string::npos ? Resolved{"", true} : ResolveDirectory(ParentOf(written, slash));
    Resolved dir = ResolveEntry(parent, slash == std::string::npos ? written : written.substr(slash + 1));
    // Only directories that exist are remembered, so one created later is found by the next call.
    if (dir.exists && IsDir(dir.path)) {
      if (prefixes_.size() >= kMaxCachedPrefixes) prefixes_.clear();
      prefixes_[written] = dir.path;
    }
    return dir;
  }

  Resolved ResolveEntry(const Resolved& dir, const std::string& name) {
    std::string exact = Join(dir.path, name);
    if (!dir.exists) return {exact, false};
    // Listings leave these names out, so the disk is asked directly.
    if (name.empty() || name == "." || name == "..") return {exact, IsDir(exact)};
    if (Exists(exact)) return {exact, true};
    std::string found;
    if (FindInListing(dir.path, name, found)) return {Join(dir.path, found), true};
    return {exact, false};
  }

  bool FindInListing(const std::string& dir, const std::string& name, std::string& found) {
    DirVersion version;
    if (!ReadVersion(dir, version)) return false;
    std::string key = Folded(name);
    auto it = listings_.find(dir);
    bool fresh = false;
    if (it == listings_.end() || !(it->second.version == version)) {
      it = ReadListing(dir, version);
      fresh = true;
    }
    if (it == listings_.end()) return false;
    if (LookUp(dir, it->second, key, found)) return true;
    // The listing has the name but the disk no longer does, as after a rename from "a.txt" to
    // "A.txt" that left the version equal.
    bool staleHit = it->second.byFoldedName.count(key) != 0;
    // A miss is final if the listing was just read, or is old enough and has no such stale name.
    // Otherwise it is read once more.
    if (fresh || (!it->second.young && !staleHit)) return false;
    it = ReadListing(dir, version);
    return it != listings_.end() && LookUp(dir, it->second, key, found);
  }

  static bool LookUp(const std::string& dir, const Listing& listing, const std::string& key, std::string& found) {
    auto hit = listing.byFoldedName.find(key);
    if (hit == listing.byFoldedName.end() || !Exists(Join(dir, hit->second))) return false;
    found = hit->second;
    return true;
  }

  std::unordered_map<std::string, Listing>::iterator ReadListing(const std::string& dir, const DirVersion& version) {
    // Invalidates the caller's iterator to this listing; the returned one must replace it, and is
    // end() when the directory cannot be opened.
    listings_.erase(dir);
    DIR* handle = ::opendir(dir.empty() ? "." : dir.c_str());
    if (handle == nullptr) return listings_.end();
    if (listings_.size() >= kMaxCachedListings) listings_.clear();
    Listing listing;
    listing.version = version;
    while (dirent* entry = ::readdir(handle)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      listing.byFoldedName.emplace(Folded(name), std::string(name));
    }
    ::closedir(handle);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Changed at second 100 and read at 102 is young, read at 103 is not; a time stamp in the
    // future also counts as young.
    listing.young = now.tv_sec - version.mtime.tv_sec < kYoungListingSeconds;
    return listings_.emplace(dir, std::move(listing)).first;
  }

  // Held by the public methods for the whole look-up; the private ones expect it locked and do not
  // take it themselves.
  std::mutex mutex_;
  std::unordered_map<std::string, std::string> prefixes_;  // written directory -> resolved
  std::unordered_map<std::string, Listing> listings_;      // resolved directory -> names
};

PathCache& Cache() {
  static PathCache cache;
  return cache;
}

}  // namespace

std::string ResolvePath(std::string_view dosName) { return Cache().Resolve(dosName); }

void ForgetResolvedPaths() { Cache().Forget(); }

bool ParentDirectoryExists(std::string_view dosName) { return Cache().ParentExists(dosName); }

// With "link" pointing to /srv/d, "link/f" gives "/srv/d/f"; a bare "f" gets the working directory
// in front.
std::string WithDirectoriesResolved(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  char* resolved = ::realpath(directory.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string result(resolved);
  std::free(resolved);
  if (result != "/") result += '/';
  return result + path.substr(slash == std::string::npos ? 0 : slash + 1);
}

bool IsSymlink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace ossmek
