// The sorted list of the message files of one *.MSG directory, shared by
// every area object open on that directory during the run. A change Ossmek
// makes itself is entered into the list, so the next seek or save does not
// list the directory again; a change by another program is seen by the
// directory's stamp where the driver looks at it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory.h"

namespace ossmek {

// A directory of 100,000 messages lists as many entries: a canonical name
// (the number and ".msg" in some case) is kept as the case of its extension
// alone, any other name on the heap, so that an entry takes 16 bytes.
struct MsgFileEntry {
  MsgFileEntry(std::int32_t number, std::string_view name);
  std::string Name() const;  // as stored on disk

  std::int32_t number = 0;
  bool canonical = false;  // named by the number without leading zeros
  bool removed = false;    // deleted by us; dropped from the list later

 private:
  std::uint8_t upperExtension_ = 0;       // of a canonical name: bit i, letter i of "msg" is upper case
  std::unique_ptr<std::string> written_;  // any other name
};

// The tosser's high-water mark held in 1.MSG: the highest number it has exported.
struct HighWaterMark {
  bool present = false;  // 1.MSG is such a mark (not mail)
  std::int32_t number = 0;
};

// 1.MSG as crashmail writes its mark: sender "CrashMail II", subject
// "HighWater mark", no text; the number is its reply link. `bytes` is the
// start of the file (`got` bytes of it).
HighWaterMark HighWaterMarkOf(const std::uint8_t* bytes, std::size_t got);

// The message number a file name stands for (the part before the first "."
// converted as a whole, with a ".msg" extension in any case); 0 for none.
std::int32_t MessageNumberOfName(std::string_view name);

class MsgListing {
 public:
  // The list shared by every object open on this directory.
  static std::shared_ptr<MsgListing> For(const Directory& dir);

  // True when the list stands for the directory as it is now (one look at it).
  bool IsCurrent(const Directory& dir) const;
  // Lists again when the directory changed since the list was taken.
  void Refresh(const Directory& dir);
  void Invalidate() { valid_ = false; }
  // After a change of our own that began while the list was current: the
  // list takes the directory's new stamp, and the caller enters the change.
  void TakeStamp(const Directory& dir);

  const MsgFileEntry* Find(std::int32_t number) const;            // first file of the number
  const MsgFileEntry* FirstFrom(std::int32_t number) const;       // smallest message >= number
  const MsgFileEntry* LastUpTo(std::int32_t number) const;        // largest message <= number
  std::int32_t HighestFile() const;  // highest file number, the mark's file included; 0 for none
  std::int32_t Count() const;        // messages, without the mark
  std::vector<std::int32_t> Numbers() const;  // theirs, rising, each once
  const HighWaterMark& Mark() const { return mark_; }
  std::string ExtensionForNew() const;  // the extension case the directory's newest file uses

  void Added(std::int32_t number, std::string name);
  void Removed(const MsgFileEntry* entry);

  // Every file listed, the mark's and those removed by us included.
  const std::vector<MsgFileEntry>& Entries() const { return entries_; }
  // Whether the directory was cleared of a power failure's leftovers in
  // this run, for the boot time given (a test's other boot time clears anew).
  bool StraysSweptFor(std::int64_t bootTime) const { return sweptFor_ == bootTime; }
  void StraysSwept(std::int64_t bootTime) { sweptFor_ = bootTime; }

 private:
  void List(const Directory& dir);
  void ReadMark(const Directory& dir);
  bool IsHidden(const MsgFileEntry& entry) const { return entry.removed || (mark_.present && entry.number == 1); }
  bool IsMessage(std::size_t i) const;  // the entry stands for a message of its own
  void DropRemovedTail();

  std::vector<MsgFileEntry> entries_;  // by number; for one number the canonical name first
  std::size_t removedCount_ = 0;
  HighWaterMark mark_;
  std::uint64_t stamp_ = 0;
  bool valid_ = false;
  std::int64_t sweptFor_ = -1;
};

}  // namespace ossmek
