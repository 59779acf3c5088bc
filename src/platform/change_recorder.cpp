/*
 * Keeps in memory, in call order, the changes made to files under one root directory.
 * ArmChangeRecorder sets the root and empties the list; after that the hooks turn a path into one
 * relative to the root, or a descriptor into the file's number, and append a change through Add.
 * Opened and OpenedAt hand out the numbers by device and inode, so a write, truncation or sync
 * through a descriptor is kept only when its file was opened through them first.
 */
#include "platform/change_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <utility>

namespace ossmek {
namespace change_recorder_detail {

// The hooks below record whatever they are called with and do not test this flag.
bool armed = false;

namespace {

struct Recording {
  std::filesystem::path root;
  std::vector<RecordedChange> changes;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> numbers;  // (device, inode) -> file number
  std::uint64_t lastNumber = 0;
};

// Built on first use and kept until the program ends. No lock guards it, so calls have to come one
// at a time.
Recording& TheRecording() {
  static Recording recording;
  return recording;
}

// The mask 07777 keeps the permission, set-id and sticky bits and drops the file type.
std::optional<std::pair<std::uint64_t, std::uint64_t>> InodeOf(int fd, unsigned* permissions = nullptr) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  if (permissions != nullptr) *permissions = st.st_mode & 07777;
  return std::make_pair(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
}

std::string PathOfDescriptor(int fd) {
  std::error_code ec;
  std::filesystem::path target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return ec ? std::string() : target.string();
}

// The path relative to the root, or nullopt for one outside it. A relative
// path is taken from the working directory, as the kernel takes it.
std::optional<std::string> UnderRoot(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  std::filesystem::path full = std::filesystem::path(path).is_absolute()
                                   ? std::filesystem::path(path)
                                   : std::filesystem::current_path(ec) / path;
  if (ec) return std::nullopt;
  full = full.lexically_normal();
  if (!full.has_filename()) full = full.parent_path();  // "d/." names "d"
  // The directories above the name resolved, as the root was.
  std::filesystem::path parent = std::filesystem::weakly_canonical(full.parent_path(), ec);
  // The last name itself is not resolved: a symbolic link is recorded under its own name, not its
  // target's.
  if (!ec) full = parent / full.filename();
  std::filesystem::path relative = full.lexically_relative(TheRecording().root);
  // With root /a/b, /a/b/c/x gives "c/x", while /a/d gives "../d" and is refused.
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return relative.string();
}

std::optional<std::string> UnderRootAt(int directoryFd, const std::string& name) {
  // An absolute name ignores the directory descriptor, as the kernel's *at calls do.
  if (!name.empty() && name.front() == '/') return UnderRoot(name);
  const std::string directory = directoryFd == AT_FDCWD ? std::string() : PathOfDescriptor(directoryFd);
  // Without this, a directory whose path can't be read would pass for the working directory.
  if (directoryFd != AT_FDCWD && directory.empty()) return std::nullopt;
  return UnderRoot(directory.empty() ? name : directory + "/" + name);
}

// The reference returned points into the vector and holds only until the next Add, which may move
// the elements.
RecordedChange& Add(ChangeKind kind, std::uint64_t file = 0, std::string path = {}, std::string target = {}) {
  RecordedChange& change = TheRecording().changes.emplace_back();
  change.kind = kind;
  change.file = file;
  change.path = std::move(path);
  change.target = std::move(target);
  return change;
}

// The number of an open file already known, 0 for one outside the recording.
std::uint64_t NumberOf(int fd) {
  const auto inode = InodeOf(fd);
  if (!inode) return 0;
  const auto found = TheRecording().numbers.find(*inode);
  return found == TheRecording().numbers.end() ? 0 : found->second;
}

void OpenedFile(int fd, const std::optional<std::string>& path, bool existedBefore, bool truncated) {
  unsigned permissions = 0;
  const auto inode = InodeOf(fd, &permissions);
  if (!inode || !path) return;
  Recording& recording = TheRecording();
  std::uint64_t& number = recording.numbers[*inode];
  // The system may give a deleted file's inode to a new one, so a created file takes a fresh
  // number: if file 1 is deleted and its inode comes back, the new file becomes 2. Numbers start
  // at 1, which leaves 0 to mean unknown.
  if (!existedBefore || number == 0) number = ++recording.lastNumber;
  RecordedChange& change = Add(ChangeKind::Open, number, path.value_or(""));
  change.created = !existedBefore;
  change.truncated = truncated;
  change.permissions = permissions;
}

}  // namespace

void Opened(int fd, const std::string& path, bool existedBefore, bool truncated) {
  const auto relative = UnderRoot(path);
  if (relative) OpenedFile(fd, relative, existedBefore, truncated);
}

void OpenedAt(int fd, int directoryFd, const std::string& name, bool existedBefore) {
  const auto relative = name.empty() ? UnderRootAt(directoryFd, ".") : UnderRootAt(directoryFd, name);
  if (!relative) return;
  // A file made without a name has none until it is linked.
  OpenedFile(fd, name.empty() ? std::optional<std::string>(std::string()) : relative, existedBefore, false);
}

std::int64_t OffsetOfNextWrite(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  // In append mode the kernel writes at the end of the file wherever the position stands, so the
  // size is the answer. Ask before the write, which moves both.
  if (flags >= 0 && (flags & O_APPEND) != 0) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
  }
  return static_cast<std::int64_t>(::lseek(fd, 0, SEEK_CUR));
}

void Wrote(int fd, const void* bytes, std::size_t count, std::int64_t offset) {
  if (const std::uint64_t number = NumberOf(fd); number != 0)
  {
    RecordedChange& change = Add(ChangeKind::Write, number);
    change.offset = offset;
    // The bytes are copied, so the caller may reuse its buffer.
    change.bytes.assign(static_cast<const char*>(bytes), count);
  }
}

void Truncated(int fd, std::int64_t size) {
  // For a truncation the offset field carries the new size.
  if (const std::uint64_t number = NumberOf(fd); number != 0)
    Add(ChangeKind::Truncate, number).offset = size;
}

void SyncedFile(int fd) {
  if (const std::uint64_t number = NumberOf(fd); number != 0) Add(ChangeKind::SyncFile, number);
}

void SyncedDirectory(int directoryFd) {
  // The root itself comes out as "." and is recorded as an empty path.
  if (const auto relative = UnderRootAt(directoryFd, "."))
    Add(ChangeKind::SyncDirectory, 0, *relative == "." ? "" : *relative);
}

void SyncedFileSystem() { Add(ChangeKind::SyncFileSystem); }

void Linked(const std::string& from, const std::string& to) {
  const auto source = UnderRoot(from), target = UnderRoot(to);
  if (source && target) Add(ChangeKind::Link, 0, *source, *target);
}

// The source may have no name, so the change carries the file's number and an empty path.
void LinkedAt(int fd, int directoryFd, const std::string& to) {
  const std::uint64_t number = NumberOf(fd);
  const auto target = UnderRootAt(directoryFd, to);
  if (number != 0 && target) Add(ChangeKind::Link, number, "", *target);
}

void Unlinked(const std::string& path) {
  if (const auto relative = UnderRoot(path)) Add(ChangeKind::Unlink, 0, *relative);
}

void UnlinkedAt(int directoryFd, const std::string& name) {
  if (const auto relative = UnderRootAt(directoryFd, name)) Add(ChangeKind::Unlink, 0, *relative);
}

// Both names must lie under the root; a move into or out of it adds nothing.
void Renamed(const std::string& from, const std::string& to) {
  const auto source = UnderRoot(from), target = UnderRoot(to);
  if (source && target) Add(ChangeKind::Rename, 0, *source, *target);
}

void RenamedAt(int directoryFd, const std::string& from, const std::string& to) {
  const auto source = UnderRootAt(directoryFd, from), target = UnderRootAt(directoryFd, to);
  if (source && target) Add(ChangeKind::Rename, 0, *source, *target);
}

void MadeDirectories(const std::vector<std::string>& made) {
  for (const std::string& path : made)
    if (const auto relative = UnderRoot(path)) Add(ChangeKind::MakeDirectory, 0, *relative);
}

}  // namespace change_recorder_detail

void ArmChangeRecorder(std::string_view root) {
  using namespace change_recorder_detail;
  Recording& recording = TheRecording();
  std::error_code ec;
  // Resolved like the parent directories in UnderRoot, or the two would not compare: if /l links
  // to /data, root /l becomes /data and /l/a is recorded as "a".
  recording.root = std::filesystem::weakly_canonical(std::filesystem::path(root), ec);
  if (ec) recording.root = std::filesystem::path(root);
  recording.changes.clear();
  recording.numbers.clear();
  recording.lastNumber = 0;
  armed = true;
}

// The list stays readable through RecordedChanges until the next arming clears it.
void DisarmChangeRecorder() { change_recorder_detail::armed = false; }

const std::vector<RecordedChange>& RecordedChanges() { return change_recorder_detail::TheRecording().changes; }

}  // namespace ossmek
