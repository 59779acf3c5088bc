// The states a power failure may leave of a recorded run, built from the tree
// the run started from and the changes the platform recorded (ext4 with
// data=ordered and default options, seen cautiously):
// - metadata (create, link, rename, unlink, truncate, a file's size) is
//   journaled: it persists in the order it was made, up to the cut;
// - file data persists only once an fsync of its file (or a syncfs) came
//   after it; before that it may be lost, in any order with other such data,
//   even when a later link, rename or unlink persisted (a grown file then
//   holds zeros);
// - the last write may be torn at a 512-byte boundary.
// The state database, its WAL and journal are files like any other: SQLite
// writes them through the platform.
//
// Four families of states: every cut with everything before it applied;
// every cut with only the synced data; one unsynced write lost (the cut just
// before the sync that would have kept it); the write at the cut torn at its
// first 512-byte boundary. States that come out alike are kept once, and each
// family is sampled evenly down to a bound, so a table stays quick.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/change_recorder.h"

namespace ossmek::testing {

// Files by path relative to the tree's root, and its directories.
struct FileTree {
  std::map<std::string, std::string> files;
  std::set<std::string> directories;

  std::string Encoded() const {
    std::string out;
    for (const auto& [path, bytes] : files) out += path + '\0' + std::to_string(bytes.size()) + '\0' + bytes;
    out += '\1';
    for (const std::string& directory : directories) out += directory + '\0';
    return out;
  }
};

// Every file and directory under `root`; names starting with a dot at the
// top are the harness's own (console captures, the recording) and left out.
inline FileTree SnapshotTree(const std::filesystem::path& root) {
  FileTree tree;
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    const std::string relative = it->path().lexically_relative(root).string();
    if (it.depth() == 0 && it->path().filename().string().starts_with(".")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory()) {
      tree.directories.insert(relative);
    } else if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      tree.files[relative] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return tree;
}

// Writes the tree into `root` (made when missing; what is there is removed first).
inline void Materialize(const FileTree& tree, const std::filesystem::path& root) {
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  for (const std::string& directory : tree.directories) std::filesystem::create_directories(root / directory);
  for (const auto& [path, bytes] : tree.files) {
    std::filesystem::create_directories((root / path).parent_path());
    std::ofstream(root / path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

// A recording in a file, for a child process to hand to its parent.
inline std::string EncodeChanges(const std::vector<RecordedChange>& changes) {
  std::string out;
  auto put = [&out](std::string_view piece) {
    out += std::to_string(piece.size()) + ':';
    out += piece;
  };
  for (const RecordedChange& c : changes) {
    put(std::to_string(static_cast<int>(c.kind)) + ' ' + std::to_string(c.file) + ' ' + std::to_string(c.offset) + ' ' +
        (c.created ? '1' : '0') + (c.truncated ? '1' : '0') + ' ' + std::to_string(c.permissions));
    put(c.path);
    put(c.target);
    put(c.bytes);
  }
  return out;
}

inline std::vector<RecordedChange> DecodeChanges(std::string_view in) {
  std::vector<RecordedChange> changes;
  auto take = [&in](std::string& piece) {
    const std::size_t colon = in.find(':');
    if (colon == std::string_view::npos) return false;
    const std::size_t size = std::stoull(std::string(in.substr(0, colon)));
    piece = std::string(in.substr(colon + 1, size));
    in.remove_prefix(colon + 1 + size);
    return true;
  };
  std::string head;
  while (take(head)) {
    RecordedChange c;
    int kind = 0;
    std::string flags;
    std::istringstream(head) >> kind >> c.file >> c.offset >> flags >> c.permissions;
    c.kind = static_cast<ChangeKind>(kind);
    c.created = flags.size() == 2 && flags[0] == '1';
    c.truncated = flags.size() == 2 && flags[1] == '1';
    if (!take(c.path) || !take(c.target) || !take(c.bytes)) break;
    changes.push_back(std::move(c));
  }
  return changes;
}

// One change in a line, for a test's report.
inline std::string Described(const RecordedChange& c) {
  static const char* const kNames[] = {"open",   "write",  "truncate", "sync file", "sync directory", "syncfs",
                                       "link",   "unlink", "rename",   "mkdir"};
  std::string line = kNames[static_cast<int>(c.kind)];
  if (c.file != 0) line += " file " + std::to_string(c.file);
  if (!c.path.empty()) line += " " + c.path;
  if (!c.target.empty()) line += " -> " + c.target;
  if (c.kind == ChangeKind::Write) line += " " + std::to_string(c.bytes.size()) + " bytes at " + std::to_string(c.offset);
  if (c.kind == ChangeKind::Truncate) line += " to " + std::to_string(c.offset);
  if (c.kind == ChangeKind::Open && c.created) line += " (made)";
  if (c.kind == ChangeKind::Open && c.truncated) line += " (emptied)";
  return line;
}

// Which changes are syncs, and which of them the state database made: of its
// files (`stateFile` and the WAL and journal beside it; a file sync names
// its file by number only) or of the directory that holds them.
struct SyncsOfRun {
  std::vector<std::size_t> all;  // the indexes of the syncs, in order
  std::set<std::size_t> ofState;
};

inline SyncsOfRun SyncsOf(const std::vector<RecordedChange>& changes, std::string_view stateFile) {
  std::set<std::uint64_t> stateFiles;
  std::set<std::string> stateDirectories;
  for (const RecordedChange& c : changes) {
    const std::filesystem::path path(c.path);
    if (c.kind != ChangeKind::Open || !path.filename().string().starts_with(stateFile)) continue;
    stateFiles.insert(c.file);
    stateDirectories.insert(path.parent_path().string());
  }
  SyncsOfRun syncs;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const RecordedChange& c = changes[i];
    if (c.kind != ChangeKind::SyncFile && c.kind != ChangeKind::SyncDirectory && c.kind != ChangeKind::SyncFileSystem)
      continue;
    syncs.all.push_back(i);
    if ((c.kind == ChangeKind::SyncFile && stateFiles.contains(c.file)) ||
        (c.kind == ChangeKind::SyncDirectory && stateDirectories.contains(c.path)))
      syncs.ofState.insert(i);
  }
  return syncs;
}

// The disk as the journal and the page cache of one recorded run leave it.
class DiskModel {
 public:
  explicit DiskModel(const FileTree& start) : directories_(start.directories) {
    for (const auto& [path, bytes] : start.files) names_[path] = NewInode(bytes);
  }

  // How much of a write's data reaches the disk; its size change always does.
  enum class Data { Whole, Lost, TornAt512 };

  void Apply(const RecordedChange& c, Data data = Data::Whole) {
    switch (c.kind) {
      case ChangeKind::Open: Open(c); break;
      case ChangeKind::Write: Write(c, data); break;
      case ChangeKind::Truncate:
        if (Inode* inode = FileOf(c.file)) {
          inode->current.resize(static_cast<std::size_t>(c.offset), '\0');
          inode->durable.resize(std::min(inode->durable.size(), inode->current.size()));
        }
        break;
      case ChangeKind::SyncFile:
        if (Inode* inode = FileOf(c.file)) inode->durable = inode->current;
        break;
      case ChangeKind::SyncFileSystem:
        for (Inode& inode : inodes_) inode.durable = inode.current;
        break;
      case ChangeKind::SyncDirectory: break;  // names are kept in order anyway
      case ChangeKind::Link:
        if (c.path.empty()) {
          if (files_.contains(c.file)) names_[c.target] = files_[c.file];
        } else if (names_.contains(c.path)) {
          names_[c.target] = names_[c.path];
        }
        break;
      case ChangeKind::Unlink: names_.erase(c.path); break;
      case ChangeKind::Rename:
        if (names_.contains(c.path)) {
          const std::size_t inode = names_[c.path];
          names_.erase(c.path);
          names_[c.target] = inode;
        }
        break;
      case ChangeKind::MakeDirectory: directories_.insert(c.path); break;
    }
  }

  // With `durableOnly`, a file holds only its synced data (zeros where it grew since).
  FileTree Image(bool durableOnly) const {
    FileTree tree;
    tree.directories = directories_;
    for (const auto& [path, index] : names_) {
      const Inode& inode = inodes_[index];
      std::string bytes = durableOnly ? inode.durable : inode.current;
      bytes.resize(inode.current.size(), '\0');
      tree.files[path] = std::move(bytes);
    }
    return tree;
  }

 private:
  struct Inode {
    std::string current;  // every write applied
    std::string durable;  // as of the last sync of the file
  };

  std::size_t NewInode(const std::string& bytes) {
    inodes_.push_back({bytes, bytes});
    return inodes_.size() - 1;
  }

  Inode* FileOf(std::uint64_t file) {
    const auto found = files_.find(file);
    return found == files_.end() ? nullptr : &inodes_[found->second];
  }

  void Open(const RecordedChange& c) {
    std::size_t inode;
    if (c.created || (!files_.contains(c.file) && !names_.contains(c.path))) {
      inode = NewInode("");
      if (!c.path.empty()) names_[c.path] = inode;
    } else {
      inode = files_.contains(c.file) ? files_[c.file] : names_[c.path];
    }
    files_[c.file] = inode;
    if (c.truncated) inodes_[inode].current.clear(), inodes_[inode].durable.clear();
  }

  void Write(const RecordedChange& c, Data data) {
    Inode* inode = FileOf(c.file);
    if (inode == nullptr) return;
    const std::size_t at = static_cast<std::size_t>(c.offset);
    std::size_t kept = data == Data::Lost ? 0 : c.bytes.size();
    if (data == Data::TornAt512) kept = std::min(kept, (at / 512 + 1) * 512 - at);
    if (inode->current.size() < at + c.bytes.size()) inode->current.resize(at + c.bytes.size(), '\0');
    inode->current.replace(at, kept, c.bytes, 0, kept);
  }

  std::map<std::string, std::size_t> names_;
  std::map<std::uint64_t, std::size_t> files_;
  std::vector<Inode> inodes_;
  std::set<std::string> directories_;
};

enum class CrashFamily { Applied, SyncedOnly, OneWriteLost, TornWrite };

inline const char* FamilyName(CrashFamily family) {
  switch (family) {
    case CrashFamily::Applied: return "applied";
    case CrashFamily::SyncedOnly: return "synced only";
    case CrashFamily::OneWriteLost: return "one write lost";
    case CrashFamily::TornWrite: return "torn write";
  }
  return "";
}

struct CrashState {
  CrashFamily family = CrashFamily::Applied;
  std::size_t cut = 0;      // changes before the cut were made
  std::size_t write = 0;    // the write lost or torn
  FileTree tree;

  std::string Describe(const std::vector<RecordedChange>& changes) const {
    std::string what = std::string(FamilyName(family)) + ", cut at " + std::to_string(cut) + " of " +
                       std::to_string(changes.size());
    if (family == CrashFamily::OneWriteLost || family == CrashFamily::TornWrite) {
      const RecordedChange& w = changes[write];
      what += ", write " + std::to_string(write) + " (" + std::to_string(w.bytes.size()) + " bytes at " +
              std::to_string(w.offset) + " of file " + std::to_string(w.file) + ")";
    }
    return what;
  }
};

namespace power_failure_detail {

// Up to `limit` of `items`, evenly spread, the first and the last among them.
template <typename Item>
std::vector<Item> Sampled(std::vector<Item> items, std::size_t limit) {
  if (items.size() <= limit) return items;
  std::vector<Item> kept;
  if (limit == 1) kept.push_back(std::move(items.back()));
  for (std::size_t i = 0; limit > 1 && i < limit; ++i) kept.push_back(std::move(items[i * (items.size() - 1) / (limit - 1)]));
  return kept;
}

// On a long recording only this many times the bound of candidates of a
// family are built, before states that come out alike are dropped.
constexpr std::size_t kCandidatesPerState = 4;

// The images of a replay at each of `cuts` (ascending).
inline std::vector<CrashState> ImagesAt(const FileTree& start, const std::vector<RecordedChange>& changes,
                                        const std::vector<std::size_t>& cuts, CrashFamily family) {
  std::vector<CrashState> states;
  DiskModel disk(start);
  std::size_t applied = 0;
  for (std::size_t cut : cuts) {
    for (; applied < cut; ++applied) disk.Apply(changes[applied]);
    states.push_back({family, cut, 0, disk.Image(family == CrashFamily::SyncedOnly)});
  }
  return states;
}

// The first change after the write that makes the write's file durable.
inline std::size_t SyncOf(const std::vector<RecordedChange>& changes, std::size_t write) {
  for (std::size_t i = write + 1; i < changes.size(); ++i) {
    const RecordedChange& c = changes[i];
    if (c.kind == ChangeKind::SyncFileSystem || (c.kind == ChangeKind::SyncFile && c.file == changes[write].file))
      return i;
  }
  return changes.size();
}

inline FileTree Replayed(const FileTree& start, const std::vector<RecordedChange>& changes, std::size_t cut,
                         std::size_t write, DiskModel::Data data) {
  DiskModel disk(start);
  for (std::size_t i = 0; i < cut; ++i) disk.Apply(changes[i], i == write ? data : DiskModel::Data::Whole);
  return disk.Image(false);
}

}  // namespace power_failure_detail

// The crash states of a run, at most `perFamily` of each family, none twice
// and none the same as the tree the run started from or the one it left.
inline std::vector<CrashState> BuildCrashStates(const FileTree& start, const std::vector<RecordedChange>& changes,
                                                std::size_t perFamily) {
  using namespace power_failure_detail;
  const std::size_t candidates = perFamily * kCandidatesPerState;
  std::vector<std::size_t> cuts, writes, tearable;
  for (std::size_t cut = 1; cut < changes.size(); ++cut) cuts.push_back(cut);
  for (std::size_t w = 0; w < changes.size(); ++w) {
    const RecordedChange& c = changes[w];
    if (c.kind != ChangeKind::Write || c.bytes.empty()) continue;
    writes.push_back(w);
    const std::size_t at = static_cast<std::size_t>(c.offset);
    if ((at / 512 + 1) * 512 - at < c.bytes.size()) tearable.push_back(w);
  }
  std::vector<std::size_t> syncedCuts = cuts;
  syncedCuts.push_back(changes.size());  // a run that ended, its unsynced data lost
  std::vector<std::vector<CrashState>> families;
  families.push_back(ImagesAt(start, changes, Sampled(cuts, candidates), CrashFamily::Applied));
  families.push_back(ImagesAt(start, changes, Sampled(syncedCuts, candidates), CrashFamily::SyncedOnly));
  std::vector<CrashState>& lost = families.emplace_back();
  for (std::size_t w : Sampled(writes, candidates)) {
    const std::size_t cut = SyncOf(changes, w);
    lost.push_back({CrashFamily::OneWriteLost, cut, w, Replayed(start, changes, cut, w, DiskModel::Data::Lost)});
  }
  std::vector<CrashState>& torn = families.emplace_back();
  for (std::size_t w : Sampled(tearable, candidates))
    torn.push_back({CrashFamily::TornWrite, w + 1, w, Replayed(start, changes, w + 1, w, DiskModel::Data::TornAt512)});

  // Each state once, and neither the tree the run started from nor the one it left.
  std::unordered_set<std::size_t> seen;
  auto fresh = [&seen](const FileTree& tree) { return seen.insert(std::hash<std::string>{}(tree.Encoded())).second; };
  (void)fresh(start);
  (void)fresh(Replayed(start, changes, changes.size(), changes.size(), DiskModel::Data::Whole));
  std::vector<CrashState> states;
  for (std::vector<CrashState>& family : families) {
    std::erase_if(family, [&fresh](const CrashState& state) { return !fresh(state.tree); });
    std::vector<CrashState> kept = Sampled(std::move(family), perFamily);
    std::move(kept.begin(), kept.end(), std::back_inserter(states));
  }
  return states;
}

}  // namespace ossmek::testing
