/*
 * Keeps the message files of one directory as a vector sorted by number, so that lookups and seeks
 * are binary searches instead of directory scans. For() hands out the list of a directory, and
 * Refresh() fills it when the directory's stamp no longer matches the one stored. Changes made by
 * the program itself go in through TakeStamp() with Added() or Removed(). Lookups return pointers
 * into the vector, so a pointer must not be kept across a new listing, Added() or Removed().
 */
#include "drivers/msg/msg_listing.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "area/text.h"
#include "area/text_utils.h"
#include "platform/ascii.h"
#include "platform/file.h"

namespace ossmek {

namespace {

constexpr std::size_t kHeaderSize = 190;
constexpr std::size_t kMaxSharedListings = 64;

bool HasMsgExtension(std::string_view name) {
  if (name.size() < 4) return false;
  std::string_view ext = name.substr(name.size() - 4);
  return ext[0] == '.' && LowerChar(ext[1]) == 'm' && LowerChar(ext[2]) == 's' && LowerChar(ext[3]) == 'g';
}

// The NUL-terminated header field at `offset` equals `value`.
bool FieldIs(const std::uint8_t* bytes, std::size_t offset, std::size_t size, std::string_view value) {
  // The value must be shorter than the field, so that the NUL checked next still lies inside it.
  if (value.size() >= size || std::memcmp(bytes + offset, value.data(), value.size()) != 0) return false;
  return bytes[offset + value.size()] == 0;
}

// For one number the canonical name sorts first: "5.msg" stands before "05.msg", and Find(5)
// returns it while it is not removed. Listing and Added() must use this same order, or the binary
// searches fail.
bool EntryBefore(const MsgFileEntry& a, const MsgFileEntry& b) {
  if (a.number != b.number) return a.number < b.number;
  if (a.canonical != b.canonical) return a.canonical;
  return a.Name() < b.Name();
}

// "12.msg" passes; "012.msg" (leading zero) and "1.2.msg" (its first dot is not the extension's)
// do not.
bool IsCanonicalName(std::string_view name) {
  return name.size() > 4 && name[0] != '0' && name.find('.') == name.size() - 4 &&
         std::all_of(name.begin(), name.end() - 4, [](char c) { return c >= '0' && c <= '9'; });
}

// Directories by identity; a list stays for the run so that an area object
// opened for one FORWARD does not list the target again.
std::map<std::pair<std::uint64_t, std::uint64_t>, std::shared_ptr<MsgListing>>& SharedListings() {
  static std::map<std::pair<std::uint64_t, std::uint64_t>, std::shared_ptr<MsgListing>> listings;
  return listings;
}

}  // namespace

HighWaterMark HighWaterMarkOf(const std::uint8_t* bytes, std::size_t got) {
  HighWaterMark mark;
  if (got < kHeaderSize) return mark;
  // A real first message may come from the tosser too: only an empty one with this subject is the mark.
  bool textEmpty = got == kHeaderSize || bytes[kHeaderSize] == 0;
  if (!textEmpty || !FieldIs(bytes, 0, 36, "CrashMail II") || !FieldIs(bytes, 72, 72, "HighWater mark")) return mark;
  mark.present = true;
  // Low byte first: bytes 0x34, 0x12 give 0x1234 = 4660. The mark can thus hold 65535 at most.
  mark.number = bytes[184] | (bytes[185] << 8);
  return mark;
}

std::int32_t MessageNumberOfName(std::string_view name) {
  if (!HasMsgExtension(name)) return 0;
  std::string_view stem = name.substr(0, name.find('.'));
  // Nine digits reach 999,999,999, which fits 32 bits; ten could overflow the loop below.
  bool digits = !stem.empty() && stem.size() <= 9;
  for (char c : stem) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    std::int32_t value = 0;
    for (char c : stem) value = value * 10 + (c - '0');
    return value;
  }
  // The conversion's other forms (blanks, sign, "$" and hex digits) are rare: take the general path.
  if (stem.size() > Text::kMax) return 0;
  std::int32_t value = 0;
  if (!TryTextToLong(Text(stem), value)) return 0;
  return value > 0 ? value : 0;  // numbers are positive; 0 and below mean no message
}

MsgFileEntry::MsgFileEntry(std::int32_t number, std::string_view name)
    : number(number), canonical(IsCanonicalName(name)) {
  // Name() rebuilds a canonical name from the number, so a name with a different count of digits
  // has to be kept as written.
  if (!canonical || name.size() - 4 != std::to_string(number).size()) {
    written_ = std::make_unique<std::string>(name);
    return;
  }
  // "12.MsG" sets bits 0 and 2, so the value is 5; Name() starts from "12.msg" and raises those
  // two letters again.
  for (int i = 0; i < 3; ++i)
    if (name[name.size() - 3 + i] >= 'A' && name[name.size() - 3 + i] <= 'Z') upperExtension_ |= 1 << i;
}

std::string MsgFileEntry::Name() const {
  if (written_) return *written_;
  std::string name = std::to_string(number) + ".msg";
  for (int i = 0; i < 3; ++i)
    if (upperExtension_ & (1 << i)) name[name.size() - 3 + i] = UpperChar(name[name.size() - 3 + i]);
  return name;
}

std::shared_ptr<MsgListing> MsgListing::For(const Directory& dir) {
  FileIdentity id = dir.Identity();
  auto& listings = SharedListings();
  auto key = std::make_pair(id.device, id.inode);
  auto it = listings.find(key);
  if (it != listings.end()) return it->second;
  // Only a list that nobody but the map holds (use count 1) is dropped, the first such in key
  // order. When all are in use, the map grows past the limit. A dropped list costs a new listing
  // later.
  if (listings.size() >= kMaxSharedListings) {
    for (auto drop = listings.begin(); drop != listings.end(); ++drop) {
      if (drop->second.use_count() == 1) {
        listings.erase(drop);
        break;
      }
    }
  }
  auto listing = std::make_shared<MsgListing>();
  // A list under inode 0 is not kept, so two directories that both report 0 never share one.
  if (id.inode != 0) listings.emplace(key, listing);
  return listing;
}

bool MsgListing::IsCurrent(const Directory& dir) const { return valid_ && dir.Stamp() == stamp_; }

void MsgListing::Refresh(const Directory& dir) {
  if (!IsCurrent(dir)) List(dir);
}

void MsgListing::TakeStamp(const Directory& dir) {
  stamp_ = dir.Stamp();
  // A stamp of 0 never counts as current, so the next Refresh() lists again.
  valid_ = stamp_ != 0;
}

void MsgListing::List(const Directory& dir) {
  // The stamp is taken before the listing: a change during it shows at the next look.
  stamp_ = dir.Stamp();
  entries_.clear();
  removedCount_ = 0;
  dir.ForEachRegularFile([&](std::string_view name) {
    std::int32_t number = MessageNumberOfName(name);
    if (number <= 0) return;
    entries_.emplace_back(number, name);
  });
  // ReadMark() looks up number 1 by binary search, so the sort has to come first.
  std::sort(entries_.begin(), entries_.end(), EntryBefore);
  ReadMark(dir);
  valid_ = stamp_ != 0;
}

void MsgListing::ReadMark(const Directory& dir) {
  // Reset first: when the file is absent or cannot be read, no mark is present and number 1 counts
  // as mail.
  mark_ = HighWaterMark{};
  const MsgFileEntry* first = Find(1);
  if (first == nullptr) return;
  File file;
  if (file.OpenAt(dir, first->Name(), OpenMode::ReadOnly) != 0) return;
  // One byte more than the header is read, to tell an empty text (no byte, or a NUL) from a real
  // one.
  std::uint8_t head[kHeaderSize + 1] = {};
  std::size_t got = 0;
  if (file.Read(head, sizeof head, got) == 0) mark_ = HighWaterMarkOf(head, got);
}

// Skips removed entries but not the mark's file, which ReadMark() has to find here.
const MsgFileEntry* MsgListing::Find(std::int32_t number) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), number,
                             [](const MsgFileEntry& e, std::int32_t n) { return e.number < n; });
  for (; it != entries_.end() && it->number == number; ++it)
    if (!it->removed) return &*it;
  return nullptr;
}

// With 1 as the mark, 3 removed and 7 present, FirstFrom(1) passes over both and returns 7.
const MsgFileEntry* MsgListing::FirstFrom(std::int32_t number) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), number,
                             [](const MsgFileEntry& e, std::int32_t n) { return e.number < n; });
  for (; it != entries_.end(); ++it)
    if (!IsHidden(*it)) return &*it;
  return nullptr;
}

const MsgFileEntry* MsgListing::LastUpTo(std::int32_t number) const {
  // Finds the first entry above the number; the loop steps back from there, and reaching the
  // beginning means there is no such message.
  auto it = std::upper_bound(entries_.begin(), entries_.end(), number,
                             [](std::int32_t n, const MsgFileEntry& e) { return n < e.number; });
  while (it != entries_.begin()) {
    --it;
    if (!IsHidden(*it)) return &*it;
  }
  return nullptr;
}

// The last entry is never a removed one, since Removed() trims the tail; ExtensionForNew() relies
// on this too.
std::int32_t MsgListing::HighestFile() const { return entries_.empty() ? 0 : entries_.back().number; }

// Several files of one number are one message.
bool MsgListing::IsMessage(std::size_t i) const {
  return !IsHidden(entries_[i]) && !(i > 0 && entries_[i - 1].number == entries_[i].number && !entries_[i - 1].removed);
}

std::int32_t MsgListing::Count() const {
  std::int32_t count = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) count += IsMessage(i) ? 1 : 0;
  return count;
}

std::vector<std::int32_t> MsgListing::Numbers() const {
  std::vector<std::int32_t> numbers;
  numbers.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (IsMessage(i)) numbers.push_back(entries_[i].number);
  return numbers;
}

std::string MsgListing::ExtensionForNew() const {
  if (entries_.empty()) return ".msg";
  const std::string newest = entries_.back().Name();
  return newest.substr(newest.size() - 4);
}

void MsgListing::Added(std::int32_t number, std::string name) {
  MsgFileEntry entry(number, name);
  // A new highest number is simply appended; other numbers need a search and shift the entries
  // behind them.
  if (entries_.empty() || EntryBefore(entries_.back(), entry)) {
    entries_.push_back(std::move(entry));
    return;
  }
  // std::move is only a cast here: the entry is moved inside insert(), after upper_bound has
  // compared with it.
  entries_.insert(std::upper_bound(entries_.begin(), entries_.end(), entry, EntryBefore), std::move(entry));
}

// Marking costs the same wherever the entry stands; the marks are swept out
// once they are half of the list.
void MsgListing::Removed(const MsgFileEntry* entry) {
  // The pointer must come from a lookup made since the list last changed, as it is turned into an
  // index; null and pointers outside the vector are ignored.
  if (entry == nullptr || entry < entries_.data() || entry >= entries_.data() + entries_.size()) return;
  MsgFileEntry& target = entries_[static_cast<std::size_t>(entry - entries_.data())];
  if (target.removed) return;
  target.removed = true;
  ++removedCount_;
  // Otherwise a message entered later as number 1 would stay hidden as the mark.
  if (target.number == 1) mark_ = HighWaterMark{};
  DropRemovedTail();
  // With 200 entries left, 100 removed ones stay and the 101st starts the sweep; up to 64 are left
  // in a list of any size. The sweep moves entries, so earlier pointers no longer hold.
  if (removedCount_ > 64 && removedCount_ * 2 > entries_.size()) {
    std::erase_if(entries_, [](const MsgFileEntry& e) { return e.removed; });
    removedCount_ = 0;
  }
}

void MsgListing::DropRemovedTail() {
  while (!entries_.empty() && entries_.back().removed) {
    entries_.pop_back();
    // The counter covers just the marked entries still in the vector, so it falls with each one
    // trimmed.
    --removedCount_;
  }
}

}  // namespace ossmek
