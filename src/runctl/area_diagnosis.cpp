/*
 * Looks on disk for what would explain a failed open and words it for the operator; it also opens
 * areas for the scan. AreaOpenFailureReason picks a check by the area's storage. The Squish and
 * JAM checks ask first whether the base is absent altogether, where a base of another kind is the
 * better explanation, then whether a file is missing or unusable, and last whether the first bytes
 * fit. An empty string means "no problem found" at each step and is passed up to the caller.
 */
#include "runctl/area_diagnosis.h"

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "area/area_table.h"
#include "platform/file.h"
#include "platform/probe.h"

namespace ossmek {

namespace {

constexpr std::uint16_t kSquishHeaderSize = 256;  // the first word of a Squish base header

std::string NoSuchFile(const std::string& path) { return path + ": No such file or directory"; }

// A base of another kind at the same path, as the switch that reads it.
std::string OtherKindAt(const std::string& path, std::uint8_t storage) {
  // The area's own kind is left out, as the caller has already looked for it. With several other
  // kinds at the path, the first match in this order is the one named.
  if (storage != kStorageJam && KindOfPath(path + ".jhr") == PathKind::File)
    return path + ".jhr is there: a JAM base; the area line needs " + std::string(StorageSwitch(kStorageJam));
  if (storage != kStorageSquish && KindOfPath(path + ".sqd") == PathKind::File)
    return path + ".sqd is there: a Squish base; the area line needs " + std::string(StorageSwitch(kStorageSquish));
  if (storage != kStorageMsg && KindOfPath(path) == PathKind::Directory)
    return path + " is a directory: a *.MSG area; the area line needs no switch";
  return std::string();
}

// The first file of a base that is missing, or one that cannot be used.
std::string FilesProblem(const std::string& path, std::initializer_list<const char*> extensions) {
  // The order of the list is the order of report: the first file with a problem ends the search,
  // so later ones are not mentioned.
  for (const char* extension : extensions) {
    const std::string file = path + extension;
    const PathKind kind = KindOfPath(file);
    if (kind == PathKind::Missing) return "missing file of the base: " + file;
    if (kind != PathKind::File) return file + ": not a plain file";
    if (std::string problem = AccessProblem(file); !problem.empty()) return file + ": " + problem;
  }
  return std::string();
}

std::string MsgReason(const std::string& path) {
  switch (KindOfPath(path)) {
    case PathKind::Missing: {
      const std::string other = OtherKindAt(path, kStorageMsg);
      return other.empty() ? NoSuchFile(path) : other;
    }
    case PathKind::Directory: {
      const std::string problem = AccessProblem(path);
      return problem.empty() ? std::string() : path + ": " + problem;
    }
    default: return path + ": Not a directory";
  }
}

std::string SquishReason(const std::string& path) {
  // Only when both files are gone can the base be of another kind. If just one is missing, this is
  // an incomplete Squish base, and FilesProblem names the file.
  if (KindOfPath(path + ".sqd") == PathKind::Missing && KindOfPath(path + ".sqi") == PathKind::Missing) {
    const std::string other = OtherKindAt(path, kStorageSquish);
    return other.empty() ? "missing file of the base: " + path + ".sqd" : other;
  }
  if (std::string problem = FilesProblem(path, {".sqd", ".sqi"}); !problem.empty()) return problem;
  const std::string head = FileStart(path + ".sqd", 2);
  // The word is read low byte first: bytes 00 01 give 0 | 1 << 8 = 256. The casts keep bytes from
  // 0x80 up from turning negative, and a file under two bytes counts as a wrong header.
  if (head.size() < 2 || (static_cast<unsigned char>(head[0]) | static_cast<unsigned char>(head[1]) << 8) !=
                             kSquishHeaderSize)
    return path + ".sqd: wrong header: not a Squish base";
  return std::string();
}

std::string JamReason(const std::string& path) {
  if (KindOfPath(path + ".jhr") == PathKind::Missing && KindOfPath(path + ".jdt") == PathKind::Missing) {
    const std::string other = OtherKindAt(path, kStorageJam);
    return other.empty() ? "missing file of the base: " + path + ".jhr" : other;
  }
  if (std::string problem = FilesProblem(path, {".jhr", ".jdt", ".jdx"}); !problem.empty()) return problem;
  // The explicit length 4 keeps the NUL in the comparison; without it the literal would end after
  // "JAM". A shorter file compares unequal.
  if (FileStart(path + ".jhr", 4) != std::string_view("JAM\0", 4)) return path + ".jhr: wrong signature: not a JAM base";
  return std::string();
}

std::string HudsonReason(const std::string& path) {
  // The first three characters of the path are not part of the directory name; a path of three or
  // fewer leaves it empty.
  const std::string directory = path.size() > 3 ? path.substr(3) : std::string();
  if (KindOfPath(directory) != PathKind::Directory) return NoSuchFile(directory);
  const std::string prefix = directory.ends_with('/') || directory.ends_with('\\') ? directory : directory + "/";
  // FilesProblem merely joins its two arguments, so whole file names serve as extensions once the
  // prefix ends in a separator: "base" becomes "base/", then "base/msginfo.bbs".
  return FilesProblem(prefix, {"msginfo.bbs", "msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs", "msgtxt.bbs"});
}

}  // namespace

std::string AreaOpenFailureReason(const RunState& state, const Text& tag) {
  const AreaEntry& entry = FindArea(state, tag);
  // The spelling as written matters where file names are case-sensitive; the entry's other path
  // may be upper-cased.
  const std::string path = entry.writtenPath.str();
  switch (entry.Storage()) {
    case kStorageSquish: return SquishReason(path);
    case kStorageJam: return JamReason(path);
    case kStorageHudson: return HudsonReason(path);
    default: return MsgReason(path);
  }
}

std::unique_ptr<MessageArea> OpenScannedArea(const AreaSpec& spec, RunBases& bases, bool& createRefused) {
  std::unique_ptr<MessageArea> area = NewMessageArea(spec, bases);
  // Asked before the open, while there is surely an object to ask: a failed open disposes of it.
  const bool refused = area && ChangesForbidden() && area->OpenCreatesBase();
  if (area && area->OpenArea() != 0) DisposeArea(area);
  createRefused = !area && refused;
  return area;
}

}  // namespace ossmek
