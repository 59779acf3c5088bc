// Directory search with DOS wild cards, compared without regard to case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ossmek {

struct DirEntry {
  std::string name;  // the name as stored on disk
  std::int64_t size = 0;
  bool isDirectory = false;
};

// DOS wild-card match: '*' any run, '?' one character, "*.*" matches every
// name (also names without a dot); case-insensitive.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Lists the entries matching the last component of `pattern` (which may hold
// wild cards) in the directory named by the rest. Directories are returned
// only when includeDirectories is true; "." and ".." never. Missing or
// unreadable directory: empty result.
std::vector<DirEntry> FindFiles(std::string_view pattern, bool includeDirectories);

// The directory's change stamp (mtime and inode, nanoseconds folded in, with
// size and link count for file systems whose clock is coarse), to tell when a
// cached listing is stale. 0 when the directory cannot be read. Two changes
// within one tick of a coarse file-system clock can share a stamp, so a driver
// should also drop its listing after its own creates and deletes.
std::uint64_t DirectoryStamp(std::string_view directory);
// The same from the same look at the directory; `young` tells whether it
// changed so lately (within a few seconds) that a further change made now
// might leave the stamp as it is. False when the stamp is 0.
std::uint64_t DirectoryStamp(std::string_view directory, bool& young);

}  // namespace ossmek
