/*
 * Turns the name on a NODELIST line into an index for lookups, parsing the list again only when
 * needed. The name is resolved to a file, whose full path, size and modification time identify its
 * contents; a kept index carrying the same three is reused, otherwise the list is read, parsed and
 * indexed, and the result is stored in the state directory for later runs. A missing or unreadable
 * list is fatal, while an unusable kept index merely costs a new build.
 */
#include "state/nodelist_store.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "area/nodelist_reader.h"
#include "platform/ascii.h"
#include "platform/directory.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/path.h"
#include "state/state_directory.h"

namespace ossmek {

namespace {


// The number of a "name.nnn" extension, or -1.
int DayNumberOf(const std::string& fileName) {
  const std::size_t dot = fileName.rfind('.');
  // Exactly three characters must follow the dot: NODELIST.107 gives 107, NODELIST.7 and
  // NODELIST.Z07 give -1.
  if (dot == std::string::npos || fileName.size() - dot != 4) return -1;
  int number = 0;
  for (std::size_t i = dot + 1; i < fileName.size(); ++i) {
    if (!IsAsciiDigit(fileName[i])) return -1;
    number = number * 10 + (fileName[i] - '0');
  }
  return number;
}

std::string DirectoryPart(const std::string& name) {
  const std::size_t slash = name.find_last_of("/\\");
  // Keeps the trailing slash, so the result can be put straight before an entry name; a bare name
  // gives an empty prefix.
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::optional<NodelistIndex> KeptIndex(const std::string& indexFile, const NodelistSource& source) {
  std::string bytes;
  if (ReadWholeFile(indexFile, bytes) != 0) return std::nullopt;
  auto index = NodelistIndex::FromBytes(std::move(bytes));
  // Bytes that do not decode and an index of a changed list are treated alike: the caller builds
  // anew.
  if (!index || index->Source() != source) return std::nullopt;
  return index;
}

// Written whole under a passing name, then renamed: a run that reads it
// meanwhile (or after a crash) finds the old index or none, never half of one.
bool KeepIndex(const std::string& directory, const std::string& indexFile, const NodelistIndex& index) {
  File file;
  // The temporary file is made in the target's directory, since a rename cannot move a file across
  // file systems.
  if (file.CreateUnique(directory + "/nodelist-XXXXXX") != kDosOk) return false;
  const std::string temporary = file.Path();
  bool ok = file.Write(index.Bytes().data(), index.Bytes().size()) == kDosOk;
  // Close stands left of && so that it runs even after a failed write.
  ok = file.Close() == kDosOk && ok;
  ok = ok && RenameFile(temporary, indexFile) == kDosOk;
  if (!ok) (void)UnlinkFile(temporary);
  return ok;
}

// The state directory an index may be kept in, made when it is to be; empty when none.
std::string IndexDirectory(const RunState& state) {
  const StatePlace place = FindStatePlace(state);
  if (place.directory.empty() || !place.toCreate) return place.directory;
  // A run that may change nothing goes without a directory rather than naming one that is still to
  // be made.
  if (ChangesForbidden()) return std::string();
  return MakeDirectories(place.directory, DirectoryAccess::OwnerOnly) == kDosOk ? place.directory : std::string();
}

}  // namespace

std::string NodelistFileOf(const std::string& name) {
  FileStatus status;
  if (StatusOfPath(name, status, StatusTimes::Unwanted) == 0 && status.regular) return name;
  std::string newest;
  std::int64_t newestTime = 0;
  int newestNumber = -1;
  for (const DirEntry& entry : FindFiles(name + ".*", false)) {
    const int number = DayNumberOf(entry.name);
    const std::string file = DirectoryPart(name) + entry.name;
    if (number < 0 || StatusOfPath(file, status) != 0 || !status.regular) continue;
    // Time decides first, so after New Year a fresh .007 beats an older .358; the number settles
    // equal times, .107 over .100.
    if (newest.empty() || status.modifiedNs > newestTime ||
        (status.modifiedNs == newestTime && number > newestNumber)) {
      newest = file;
      newestTime = status.modifiedNs;
      newestNumber = number;
    }
  }
  return newest;
}

std::string NodelistIndexFileName(const std::string& directory, const std::string& fullPath) {
  // Sixteen hexadecimal digits and the closing null.
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(NameHash(fullPath)));
  return directory + "/nodelist-" + digits + ".idx";
}

NodelistLoad LoadNodelist(const RunState& state, const std::string& name) {
  NodelistLoad load;
  load.file = NodelistFileOf(name);
  FileStatus status;
  if (load.file.empty() || StatusOfPath(load.file, status) != 0) throw FatalError("Unable to find nodelist: " + name);
  const NodelistSource source{FullPath(ResolvePath(load.file)), status.size, status.modifiedNs};

  // Named for the NODELIST line's name, not the file it found: next week's
  // NODELIST.nnn replaces this week's index instead of adding one.
  const std::string directory = IndexDirectory(state);
  const std::string indexFile =
      directory.empty() ? std::string() : NodelistIndexFileName(directory, FullPath(ResolvePath(name)));
  if (!indexFile.empty()) {
    if (auto kept = KeptIndex(indexFile, source)) {
      load.index = std::make_shared<const NodelistIndex>(std::move(*kept));
      load.keptFile = indexFile;
      return load;
    }
  }

  std::string bytes;
  if (ReadWholeFile(load.file, bytes) != 0) throw FatalError("Unable to read nodelist: " + load.file);
  const NodelistReading reading = ReadStLouisNodelist(bytes);
  load.index = std::make_shared<const NodelistIndex>(NodelistIndex::Build(reading.entries, source));
  load.built = true;
  load.badLines = reading.badLines;
  load.firstBadLine = reading.firstBadLine;
  // A failed save is no error: the index in memory serves this run and keptFile is not set.
  if (!indexFile.empty() && !ChangesForbidden() && KeepIndex(directory, indexFile, *load.index)) load.keptFile = indexFile;
  return load;
}

}  // namespace ossmek
