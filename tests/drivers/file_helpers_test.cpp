/*
 * Checks the file helpers the drivers build on: whole-file reads and writes by path, record access
 * through a FileHandle, byte-range locks and temporary names. The tests work in a scratch
 * directory and deliberately vary letter case and slashes, because paths must be found DOS-style
 * whatever the real spelling on disk. Results are codes with 0 for success. A handle has to be
 * bound to a path and then opened before it can read, write or lock.
 */
#include "drivers/file_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/dos_error.h"
#include "support/scratch_dir.h"

namespace ossmek {
namespace {

class FileHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.MakeDir("Base"); }
  // The retry settings outlive a test, so they are put back here even for tests that leave them
  // alone.
  void TearDown() override { SetLockRetryForTesting(kRetryCount, kLockRetryDelayMs); }

  std::string At(const std::string& relative) const { return dir_ / relative; }
  void Put(const std::string& relative, const std::string& bytes) const { dir_.Put(relative, bytes); }
  std::string Get(const std::string& relative) const { return dir_.Get(relative); }
  void OpenReadWrite(FileHandle& handle, const std::string& relative) const {
    handle.Bind(At(relative));
    // A failed assertion only leaves this helper, and the calling test goes on with an unopened
    // handle.
    ASSERT_EQ(handle.OpenExisting(1, OpenMode::ReadWrite), 0);
  }

  testing::ScratchDir dir_;
};

TEST_F(FileHelpersTest, SizeAndExistence) {
  Put("Base/Empty.Dat", "");
  Put("Base/Five.Dat", "12345");
  // A missing file gives -1, which keeps it apart from an empty one with size 0.
  EXPECT_EQ(FileSizeOf(At("BASE/MISSING.DAT")), -1);
  EXPECT_EQ(FileSizeOf(At("nodir/missing.dat")), -1);
  EXPECT_EQ(FileSizeOf(At("BASE/EMPTY.DAT")), 0);
  EXPECT_EQ(FileSizeOf(dir_.str() + "\\base\\five.dat"), 5);
  // The size query accepts wildcards; only Five.Dat fits this pattern.
  EXPECT_EQ(FileSizeOf(At("Base/F*.*")), 5);
  EXPECT_EQ(FileSizeOf(At("Base")), 0);  // directories are found too

  EXPECT_TRUE(FileExists(At("BASE/FIVE.DAT")));
  EXPECT_FALSE(FileExists(At("Base/Missing.Dat")));
  EXPECT_FALSE(FileExists(At("BASE")));  // plain files only
}

TEST_F(FileHelpersTest, ReadFileAtKeepsTheBufferBeyondWhatWasRead) {
  Put("Base/Info.Bbs", "ABCDEF");
  struct Case {
    std::int32_t offset;
    std::uint16_t count;
    std::string expected;  // the 8-byte buffer, prefilled with '.'
  } cases[] = {
      {0, 4, "ABCD...."},
      {2, 8, "CDEF...."},  // short read is no error
      {6, 8, "........"},
      {100, 8, "........"},  // past the end
  };
  for (const Case& c : cases) {
    char buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), '.');
    // The result is 0 even when fewer bytes or none were read, so it does not tell the caller how
    // much of the buffer is new.
    EXPECT_EQ(ReadFileAt(At("BASE/INFO.BBS"), buffer, c.count, c.offset), 0) << c.offset;
    EXPECT_EQ(std::string(buffer, 8), c.expected) << c.offset;
  }
  char head[3] = {};
  EXPECT_EQ(ReadFileHead(At("Base/info.bbs"), head, 3), 0);
  EXPECT_EQ(std::string(head, 3), "ABC");
  EXPECT_EQ(ReadFileHead(At("Base/None.Bbs"), head, 3), kFileMissing);
  // A missing directory gives the same code as a missing file, unlike opening through a handle,
  // where the two differ.
  EXPECT_EQ(ReadFileHead(At("None/None.Bbs"), head, 3), kFileMissing);
}

TEST_F(FileHelpersTest, WriteFileAtCreatesOrPatchesInPlace) {
  // Writing no bytes still creates the file.
  EXPECT_EQ(WriteFileAt(At("Base/New.Dat"), "x", 0, 0), 0);
  EXPECT_TRUE(std::filesystem::exists(At("Base/New.Dat")));
  EXPECT_EQ(Get("Base/New.Dat"), "");

  Put("Base/Old.Dat", "0123456789");
  // On an existing file, a write of no bytes at offset 3 must not cut it off there.
  EXPECT_EQ(WriteFileAt(At("BASE/OLD.DAT"), "x", 0, 3), 0);
  EXPECT_EQ(Get("Base/Old.Dat"), "0123456789");
  // "ab" replaces the bytes at offsets 3 and 4, then "Z" the one at 0, turning "0123456789" into
  // "Z12ab56789".
  EXPECT_EQ(WriteFileAt(At("BASE/OLD.DAT"), "ab", 2, 3), 0);
  EXPECT_EQ(WriteFileHead(At("base/old.dat"), "Z", 1), 0);
  EXPECT_EQ(Get("Base/Old.Dat"), "Z12ab56789");
  EXPECT_EQ(WriteFileAt(At("BASE/OLD.DAT"), "!", 1, 12), 0);
  // Writing at offset 12 of a 10-byte file leaves a gap of two zero bytes. The explicit length of
  // 13 is needed because the literal contains NULs.
  EXPECT_EQ(Get("Base/Old.Dat"), std::string("Z12ab56789\0\0!", 13));

  EXPECT_EQ(WriteFileHead(At("None/x.dat"), "x", 1), kDosPathNotFound);
  EXPECT_EQ(WriteFileHead(At("Base"), "x", 1), kDosAccessDenied);
}

TEST_F(FileHelpersTest, ExtendFileAppendsZeroBytes) {
  struct Case {
    std::string before;
    std::int32_t size;
    std::size_t expectedSize;
  } cases[] = {
      {"abcd", 10, 10},
      {"", 20000, 20000},
      {"", 8000, 8000},
      {"", 8001, 8001},
      {"abcdef", 4, 6},  // already long enough
  };
  for (const Case& c : cases) {
    Put("Base/Grow.Dat", c.before);
    // The size is the wanted total, not the amount to add: "abcd" extended to 10 gains 6 bytes,
    // and a file already longer is not shortened.
    EXPECT_EQ(ExtendFile(At("BASE/GROW.DAT"), c.size), 0) << c.size;
    std::string after = Get("Base/Grow.Dat");
    ASSERT_EQ(after.size(), c.expectedSize) << c.size;
    EXPECT_EQ(after.substr(0, c.before.size()), c.before);
    EXPECT_EQ(after.find_first_not_of('\0', c.before.size()), std::string::npos);
  }
  EXPECT_EQ(ExtendFile(At("Base/Fresh.Dat"), 3), 0);
  EXPECT_EQ(Get("Base/Fresh.Dat"), std::string(3, '\0'));
}

TEST_F(FileHelpersTest, RecordsAreCountedInRecordSize) {
  FileHandle handle;
  handle.Bind(At("Base/Recs.Dat"));
  ASSERT_EQ(handle.Create(4), 0);
  ASSERT_EQ(handle.WriteRecords("aaaabbbbcccc", 3), 0);
  // Records count from 0, so with a record size of 4 this moves to byte 4.
  ASSERT_EQ(handle.SeekRecord(1), 0);
  char buffer[20] = {};
  std::uint16_t got = 99;
  // Only two whole records are left of the five asked for; the shortfall shows in the count, not
  // in the result.
  ASSERT_EQ(handle.ReadRecords(buffer, 5, got), 0);
  EXPECT_EQ(got, 2);
  EXPECT_EQ(std::string(buffer, 8), "bbbbcccc");
  ASSERT_EQ(handle.file.Close(), 0);
  EXPECT_FALSE(handle.file.IsOpen());
  EXPECT_EQ(Get("Base/Recs.Dat"), "aaaabbbbcccc");

  FileHandle missing;
  missing.Bind(At("Base/Missing.Dat"));
  EXPECT_EQ(missing.OpenExisting(1, OpenMode::ReadOnly), kDosFileNotFound);
  missing.Bind(At("NoDir/Missing.Dat"));
  EXPECT_EQ(missing.OpenExisting(1, OpenMode::ReadOnly), kDosPathNotFound);
  missing.Bind(At("NoDir/New.Dat"));
  EXPECT_EQ(missing.Create(1), kDosPathNotFound);
}

TEST_F(FileHelpersTest, HandleOperationsAnswerTheirCodes) {
  FileHandle handle;
  handle.Bind(At("Base/Missing.Dat"));
  EXPECT_EQ(handle.OpenExisting(1, OpenMode::ReadOnly), kDosFileNotFound);
  handle.Bind(At("NoDir/Missing.Dat"));
  EXPECT_EQ(handle.OpenExisting(1, OpenMode::ReadOnly), kDosPathNotFound);
  EXPECT_EQ(handle.Create(1), kDosPathNotFound);
  handle.Bind(At("Base/Recs.Dat"));
  ASSERT_EQ(handle.Create(2), 0);
  EXPECT_EQ(handle.WriteRecords("aabbcc", 3), 0);
  EXPECT_EQ(handle.SeekRecord(2), 0);
  char buffer[4] = {};
  std::uint16_t got = 0;
  EXPECT_EQ(handle.ReadRecords(buffer, 2, got), 0);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(std::string(buffer, 2), "cc");
  EXPECT_EQ(CommitFile(handle), 0);
  ForbidChanges(true);
  // The counter is compared with its earlier value, so refusals made before this point do not
  // matter.
  const std::uint64_t refused = RefusedChanges();
  EXPECT_EQ(handle.WriteRecords("dd", 1), kDosAccessDenied);
  EXPECT_EQ(RefusedChanges() - refused, 1u) << "a refusal is final, not retried as a sharing conflict";
  // The guard reaches beyond this handle, so it must be lifted before the test ends or later tests
  // could not write.
  ForbidChanges(false);
  EXPECT_EQ(Get("Base/Recs.Dat"), "aabbcc");
}

TEST_F(FileHelpersTest, LocksExcludeOtherOpenFileDescriptions) {
  Put("Base/Ctl.Dat", "0123456789");
  FileHandle first, second;
  OpenReadWrite(first, "Base/Ctl.Dat");
  // Both handles belong to one process, so the locks must be tied to each open file. Locks owned
  // by the process would never conflict here.
  OpenReadWrite(second, "BASE/CTL.DAT");
  // Two tries, 1 ms apart, let the expected conflicts fail quickly.
  SetLockRetryForTesting(2, 1);

  EXPECT_EQ(LockRange(first, 0, 1), 0);
  EXPECT_EQ(LockRange(second, 0, 1), kDosLockViolation);
  EXPECT_EQ(LockRange(second, 1, 4), 0);  // another range is free
  EXPECT_EQ(LockRange(first, 0, 1), 0);    // the holder may lock again
  EXPECT_EQ(UnlockRange(first, 0, 1), 0);
  EXPECT_EQ(LockRange(second, 0, 1), 0);

  ASSERT_EQ(second.file.Close(), 0);  // closing releases its locks
  // This range covers byte 0 and bytes 1 to 4, all locked by the second handle until it was
  // closed.
  EXPECT_EQ(LockRange(first, 0, 5), 0);

  FileHandle reader;
  reader.Bind(At("Base/Ctl.Dat"));
  ASSERT_EQ(reader.OpenExisting(1, OpenMode::ReadOnly), 0);
  EXPECT_EQ(LockRange(reader, 2, 1), kDosLockViolation);
  EXPECT_EQ(LockRange(reader, 7, 1), 0);  // a read-only handle can lock as well
  EXPECT_EQ(LockRange(first, 7, 1), kDosLockViolation);
}

TEST_F(FileHelpersTest, LockRangeWaitsForAReleasedLock) {
  Put("Base/Ctl.Dat", "x");
  FileHandle holder, waiter;
  OpenReadWrite(holder, "Base/Ctl.Dat");
  OpenReadWrite(waiter, "Base/Ctl.Dat");
  ASSERT_EQ(LockRange(holder, 0, 1), 0);
  // The lock has to be released from another thread, because the waiting call below blocks this
  // one.
  std::thread release([&] {
    SleepMilliseconds(300);
    EXPECT_EQ(UnlockRange(holder, 0, 1), 0);
  });
  int result = LockRange(waiter, 0, 1);  // the full retry budget, about 15 seconds
  // Joined before the result is checked, so the thread is finished with the holder before that
  // goes out of scope.
  release.join();
  EXPECT_EQ(result, 0);
}

TEST_F(FileHelpersTest, LockingAClosedHandleFails) {
  FileHandle handle;
  // Bound to a path but never opened.
  handle.Bind(At("Base/None.Dat"));
  EXPECT_EQ(LockRange(handle, 0, 1), kDosInvalidHandle);
  EXPECT_EQ(UnlockRange(handle, 0, 1), kDosInvalidHandle);
}

TEST_F(FileHelpersTest, MakeTempNameGivesAFreeNameInTheDirectory) {
  std::string dosDir = dir_.str() + "\\BASE";
  std::string name = MakeTempName(dosDir);
  ASSERT_FALSE(name.empty());
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
  EXPECT_EQ(name.rfind(dosDir + "\\", 0), 0u) << name;
  EXPECT_FALSE(FileExists(name));
  EXPECT_EQ(WriteFileHead(name, "ok", 2), 0);  // the name is usable
  EXPECT_EQ(Get("Base/" + name.substr(dosDir.size() + 1)), "ok");
  // The first name is taken by now, so a new one is due. A trailing backslash on the directory is
  // accepted.
  EXPECT_NE(MakeTempName(dosDir + "\\"), name);
  EXPECT_EQ(MakeTempName(dir_.str() + "\\MISSING"), "");
}

}  // namespace
}  // namespace ossmek
