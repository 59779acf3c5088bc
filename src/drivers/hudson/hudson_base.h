// The five files of one Hudson message base directory, shared by up to 200
// boards and by every other program that uses the base: their names (found
// in any case; new ones in the case of the base's existing files), the test
// that they agree, creating only what is missing, the lock byte at offset 406
// of MSGINFO.BBS, record reads and writes, and cutting files back to a mark
// so that a failed save leaves no trace.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/file_helpers.h"
#include "drivers/hudson/hudson_records.h"
#include "platform/directory.h"

namespace ossmek::hudson {

// In the order the existence test takes them.
enum class BaseFile : int { Info = 0, Header, Text, Index, ToIndex };
constexpr int kBaseFiles = 5;

// How the base's files are spelt; files we add follow it.
enum class NameCase { Lower, Upper, Mixed };

enum class BaseState { Usable = 0, Missing = 1, Disagree = 2 };

// The driver's own results, besides the DOS and I/O numbers it passes on.
// Their values are the numbers the callers see.
enum class HudsonError : std::int16_t {
  InfoUnreadable = 1,
  LockFailed = 5,
  TextFileFull = 99,
  IndexReadFailed = 1000,
  TextShort = 1111,        // fewer text records than NumBlocks
  TextUnreachable = 2222,  // the text could not be positioned
  SizesDisagree = 5000,    // the files' record counts differ
  PartialBase = 5001,      // some of the five files exist, some not
  BadBoard = 5002,         // the board number is not 1 to 200
  NumbersExhausted = 5003, // no 16-bit message number left
  RecordMismatch = 5004,   // header and index disagree, or the message moved
  NoMessage = 5005,        // nothing read to change
  BaseDamaged = 5006,      // a file is not a whole number of records
};
constexpr std::int16_t CodeOf(HudsonError error) { return static_cast<std::int16_t>(error); }

constexpr std::int16_t kSizesDisagree = CodeOf(HudsonError::SizesDisagree);
constexpr std::int16_t kPartialBase = CodeOf(HudsonError::PartialBase);

// File sizes taken under the lock before a change, to cut back to.
struct SizeMark {
  std::array<std::int64_t, kBaseFiles> sizes{};
  bool operator==(const SizeMark&) const = default;
};

// What the sizes of the five files say about the base.
struct BaseShape {
  std::int64_t records = 0;  // messages MSGHDR and MSGIDX both hold whole
  bool leftovers = false;    // one of the three parallel files holds more or fewer, or ends in a torn record
  bool textTorn = false;     // MSGTXT.BBS ends in a torn record
  // MSGINFO.BBS is not one record. Parallel files out of step by any number
  // of records are what a power failure leaves of unsynced saves: the next
  // change cuts them back rather than refuse the whole shared base.
  bool foreign = false;
};
BaseShape ShapeOf(const SizeMark& sizes);

class HudsonBase {
 public:
  // `directory`: the base directory as written, ending in a separator, or
  // empty for the current directory.
  void SetDirectory(std::string directory);
  const std::string& Directory() const { return directory_; }

  // A file of the directory by its upper-case name ("ECHOMAIL.BBS"), spelt
  // in the base's case; an existing file of that name is found in any case.
  // The directory is listed once for all names (and again after Create).
  std::string CompanionName(std::string_view upperName) const;
  std::string NameOf(BaseFile file) const;
  NameCase Case() const;

  // Usable also when the files hold the leftovers of an interrupted save:
  // readers stop at the records all parallel files hold, and the next change
  // cuts the rest back.
  BaseState Check() const;
  int PresentFiles() const;
  // Creates the files that are missing, never emptying one that exists; a
  // directory holding only some of the five is refused (kPartialBase).
  [[nodiscard]] int Create();

  [[nodiscard]] int Open();
  [[nodiscard]] int Close();
  bool IsOpen() const { return open_; }

  // Byte-range lock on the byte just past MSGINFO.BBS's record.
  [[nodiscard]] int Lock();
  [[nodiscard]] int Unlock();

  [[nodiscard]] int ReadInfo(InfoRecord& info);
  [[nodiscard]] int WriteInfo(const InfoRecord& info);
  // Reads up to `count` records from record `first`; `got` is how many came.
  [[nodiscard]] int Read(BaseFile file, std::int64_t first, void* buffer, std::uint32_t count, std::uint32_t& got);
  // Reads exactly one record; a short read is 100.
  [[nodiscard]] int ReadOne(BaseFile file, std::int64_t record, void* buffer);
  [[nodiscard]] int Write(BaseFile file, std::int64_t first, const void* buffer, std::uint32_t count);
  std::int64_t SizeOf(BaseFile file);  // bytes, -1 when unknown
  // The records all three parallel files hold: the messages there are.
  std::int64_t MessageRecords();
  SizeMark Mark();
  // Cuts each file longer than its mark back to it; the first error.
  [[nodiscard]] int CutBack(const SizeMark& mark);
  [[nodiscard]] int Commit(BaseFile file);

 private:
  FileHandle& Handle(BaseFile file) { return files_[static_cast<int>(file)]; }
  // The directory's *.BBS files as one listing found them; nullptr when missing.
  const DirEntry* Listed(std::string_view upperName) const;
  void ForgetListing() const { listed_ = false; }

  std::string directory_;
  mutable std::vector<DirEntry> listing_;
  mutable bool listed_ = false;
  std::array<FileHandle, kBaseFiles> files_;
  bool open_ = false;
  NameCase openCase_ = NameCase::Lower;
};

std::uint16_t RecordSizeOf(BaseFile file);

}  // namespace ossmek::hudson
