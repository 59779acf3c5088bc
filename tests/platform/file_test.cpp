/*
 * Runs the file operations against real files, mostly in scratch directories, and checks both the
 * code a call returns and what is on disk afterwards. Names are often given in another case than
 * the one on disk, because the lookup ignores case. Two things outlive a single call and shape
 * several tests: the switch that forbids changes, which must be off again when a test ends, and
 * the reason noted for the last failed open, which has to be asked for before another open
 * replaces it.
 */
#include "platform/file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "platform/dos_error.h"
#include "platform/system_error.h"
#include "platform/text_file.h"
#include "support/scratch_dir.h"

namespace ossmek {
namespace {

using testing::ScratchDir;

TEST(DosCodeTest, MapsErrnoToDosCodes) {
  struct Case {
    int err;
    int code;
  } cases[] = {
      {0, 0},         {ENOTDIR, 3}, {EMFILE, 4},  {ENFILE, 4},  {EACCES, 5},  {EPERM, 5},
      {EISDIR, 5},    {EBADF, 6},   {EEXIST, 80}, {ENOSPC, 101}, {EFBIG, 101}, {EDQUOT, 101},
      {EROFS, 150},
  };
  for (const Case& c : cases) EXPECT_EQ(DosCodeFromErrno(c.err), c.code) << "errno " << c.err;
  // ENOENT alone does not tell a missing file from a missing directory on the way to it. The
  // second argument settles that: true gives 2, false gives 3.
  EXPECT_EQ(DosCodeFromErrno(ENOENT, true), 2);
  EXPECT_EQ(DosCodeFromErrno(ENOENT, false), 3);
  EXPECT_EQ(DosCodeFromWriteErrno(EIO), 101);
  // A lock held by someone else may be reported as EAGAIN or as EACCES, so both become 33 here,
  // although EACCES is 5 in the general table. ENOLCK is a lack of resources and no conflict,
  // hence a code of its own.
  EXPECT_EQ(DosCodeFromLockErrno(EAGAIN), 33);
  EXPECT_EQ(DosCodeFromLockErrno(EACCES), 33);
  EXPECT_EQ(DosCodeFromLockErrno(ENOLCK), 1);
}

TEST(FileTest, OpenReportsDosCodes) {
  ScratchDir dir;
  dir.MakeDir("Base");
  dir.Put("Base/Msg.Txt", "x");
  File file;
  EXPECT_EQ(file.Open(dir / "base/missing", OpenMode::ReadOnly), kDosFileNotFound);
  EXPECT_EQ(file.Open(dir / "none/missing", OpenMode::ReadOnly), kDosPathNotFound);
  // A file stands where a directory is needed. That is ENOTDIR, which counts as a missing path and
  // not as a missing file.
  EXPECT_EQ(file.Open(dir / "BASE/MSG.TXT/x", OpenMode::ReadOnly), kDosPathNotFound);
  EXPECT_EQ(file.Open(dir / "BASE", OpenMode::ReadOnly), kDosAccessDenied);
  // On a file system that heeds case this exact name would be free. The lookup finds Msg.Txt
  // first, so the exclusive creation fails.
  EXPECT_EQ(file.CreateExclusive(dir / "BASE/MSG.TXT"), kDosFileExists);
  EXPECT_FALSE(file.IsOpen());
  ASSERT_EQ(file.Open(dir / "BASE/MSG.TXT", OpenMode::ReadOnly), kDosOk);
  // Path gives the spelling found on disk, not the one the caller used.
  EXPECT_EQ(file.Path(), dir / "Base/Msg.Txt");
  // The file is still open from the call before; opening again replaces the old handle without a
  // Close in between.
  ASSERT_EQ(file.Open(dir.str() + "\\BASE\\MSG.TXT", OpenMode::ReadOnly), kDosOk);
  EXPECT_EQ(file.Path(), dir / "Base/Msg.Txt");
  // Writing to a descriptor opened for reading only fails with EBADF, which maps to the
  // invalid-handle code. A File that is closed answers with a different code, as the Read at the
  // end shows.
  EXPECT_EQ(file.Write("y", 1), kDosInvalidHandle);  // opened read-only
  EXPECT_EQ(file.Close(), kDosOk);
  std::size_t got = 0;
  char byte;
  EXPECT_EQ(file.Read(&byte, 1, got), kIoFileNotOpen);
}

TEST(FileTest, ReadsWritesSeeksAndTruncates) {
  ScratchDir dir;
  File file;
  ASSERT_EQ(file.Create(dir / "data.bin"), kDosOk);
  ASSERT_EQ(file.Write("0123456789", 10), kDosOk);
  EXPECT_EQ(file.Size(), 10);
  ASSERT_EQ(file.Seek(3), kDosOk);
  // The write replaces bytes 3 and 4, giving 012ab56789, and leaves the offset at 5.
  ASSERT_EQ(file.Write("ab", 2), kDosOk);
  EXPECT_EQ(file.Tell(), 5);
  // Only two bytes remain from offset 8, so a request for eight returns "89", and the count in got
  // is the sole sign that it fell short.
  ASSERT_EQ(file.Seek(8), kDosOk);
  char buffer[8] = {};
  std::size_t got = 0;
  EXPECT_EQ(file.Read(buffer, sizeof buffer, got), kDosOk);  // short read is no error
  EXPECT_EQ(std::string(buffer, got), "89");
  EXPECT_EQ(file.Truncate(4), kDosOk);
  // Truncating to 4 leaves "012a" while the last read had moved the offset to 10, so the seek has
  // to use the new end.
  EXPECT_EQ(file.SeekEnd(), kDosOk);
  EXPECT_EQ(file.Tell(), 4);
  EXPECT_EQ(file.Sync(), kDosOk);
  // Moving hands the open handle over and leaves the source closed, so only one of the two objects
  // will close it.
  File moved = std::move(file);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(moved.IsOpen());
  EXPECT_EQ(moved.Close(), 0);
  EXPECT_EQ(dir.Get("data.bin"), "012a");

  std::string content;
  EXPECT_EQ(ReadWholeFile(dir / "DATA.BIN", content), kDosOk);
  EXPECT_EQ(content, "012a");
  EXPECT_EQ(EraseFile(dir / "Data.Bin"), kDosOk);
  EXPECT_EQ(EraseFile(dir / "Data.Bin"), kDosFileNotFound);
}

// Size() may measure by seeking to the end while nothing uses the offset; a
// caller that then reads, writes or asks where it stands must still find the
// offset where it left it.
TEST(FileTest, SizeLeavesTheOffsetWhereItsUserLeftIt) {
  ScratchDir dir;
  dir.Put("data.bin", "0123456789");
  // Each row does something with the file, then Size() is called, then four bytes are read. The
  // text those bytes hold shows where the offset stood: after a five-byte read it is 5, so "5678"
  // follows. A positioned read does not move the offset, so that row still begins at "0123".
  struct Case {
    const char* name;
    void (*before)(File&);  // what was done with the file before Size()
    const char* readAfter;  // what a Read of 4 bytes then finds
  } cases[] = {
      {"fresh open", [](File&) {}, "0123"},
      {"after a positioned read",
       [](File& f) {
         char b[2];
         std::size_t got = 0;
         ASSERT_EQ(f.ReadAt(b, 2, 6, got), kDosOk);
       },
       "0123"},
      {"after a seek", [](File& f) { ASSERT_EQ(f.Seek(3), kDosOk); }, "3456"},
      {"after a read",
       [](File& f) {
         char b[5];
         std::size_t got = 0;
         ASSERT_EQ(f.Read(b, 5, got), kDosOk);
       },
       "5678"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File file;
    ASSERT_EQ(file.Open(dir / "data.bin", OpenMode::ReadWrite), kDosOk);
    c.before(file);
    EXPECT_EQ(file.Size(), 10);
    char buffer[4] = {};
    std::size_t got = 0;
    ASSERT_EQ(file.Read(buffer, sizeof buffer, got), kDosOk);
    EXPECT_EQ(std::string(buffer, got), c.readAfter);
  }

  // Positioned writes only: Size() follows the growth, and the first Write
  // still lands where a file just opened stands.
  File file;
  ASSERT_EQ(file.Open(dir / "data.bin", OpenMode::ReadWrite), kDosOk);
  // Writing three bytes at offset 10 grows the file from 10 to 13 but leaves the offset at 0. The
  // plain Write that follows therefore replaces the first byte, and the size stays 13.
  ASSERT_EQ(file.WriteAt("abc", 3, 10), kDosOk);
  EXPECT_EQ(file.Size(), 13);
  EXPECT_EQ(file.Tell(), 0);
  ASSERT_EQ(file.Write("X", 1), kDosOk);
  EXPECT_EQ(file.Size(), 13);
  ASSERT_EQ(file.Close(), kDosOk);
  EXPECT_EQ(dir.Get("data.bin"), "X123456789abc");
}

TEST(FileTest, AStatusWithoutTimesTellsTheRestAlike) {
  ScratchDir dir;
  dir.Put("data.bin", "0123456789");
  File file;
  ASSERT_EQ(file.Open(dir / "data.bin", OpenMode::ReadOnly), kDosOk);
  // One status with times, one without, and one taken by name without times: the last two must
  // agree with the first on the identity and show zero for both times.
  FileStatus whole, timeless, byName;
  ASSERT_EQ(file.Status(whole), kDosOk);
  ASSERT_EQ(file.Status(timeless, StatusTimes::Unwanted), kDosOk);
  ASSERT_EQ(StatusOfPath(dir / "DATA.BIN", byName, StatusTimes::Unwanted), kDosOk);
  EXPECT_GT(whole.modifiedNs, 0);
  EXPECT_GT(whole.changedNs, 0);
  for (const FileStatus* s : {&timeless, &byName}) {
    EXPECT_EQ(s->identity, whole.identity);
    EXPECT_EQ(s->size, 10);
    EXPECT_TRUE(s->regular);
    EXPECT_FALSE(s->directory);
    // The handle was opened for reading only, so this tells what the file allows and not what the
    // handle can do.
    EXPECT_TRUE(s->writable);
    EXPECT_EQ(s->modifiedNs, 0);
    EXPECT_EQ(s->changedNs, 0);
  }
  // The identity is the one a directory's own look gives.
  struct stat st;
  ASSERT_EQ(::stat((dir / "data.bin").c_str(), &st), 0);
  EXPECT_EQ(whole.identity.device, static_cast<std::uint64_t>(st.st_dev));
  EXPECT_EQ(whole.identity.inode, static_cast<std::uint64_t>(st.st_ino));
  // The time is whole nanoseconds: 2 seconds and 5 nanoseconds make 2,000,000,005. The seconds are
  // widened to 64 bits before the multiplication, so the product does not depend on the width of
  // time_t.
  EXPECT_EQ(whole.modifiedNs, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
}

// Two codes come back: how the open went, and how the whole call went. They differ only when the
// open succeeds and the reading then fails, as in the last row.
TEST(FileTest, ReadWholeFileTellsOpenFailuresFromReadFailures) {
  ScratchDir dir;
  dir.MakeDir("Sub");
  // The content is 70,003 bytes, more than 64 KiB, so a single read of that size could not return
  // it whole, and the "end" would be missing.
  dir.Put("Sub/Rules.Txt", std::string(70000, 'r') + "end");
  struct Case {
    std::string name;
    int openCode;
    int result;
    std::size_t size;
  } cases[] = {
      {dir / "SUB/RULES.TXT", kDosOk, kDosOk, 70003},
      {dir / "sub/missing.txt", kDosFileNotFound, kDosFileNotFound, 0},
      {dir / "nodir/missing.txt", kDosPathNotFound, kDosPathNotFound, 0},
      {dir / "sub", kDosAccessDenied, kDosAccessDenied, 0},
      {"/proc/self/mem", kDosOk, kIoReadPastEnd, 0},  // opens, then fails with EIO
  };
  for (const Case& c : cases) {
    // The old text must be gone even when the call fails, which the expected size 0 checks. The
    // start value -1 likewise shows that openCode is set on success too.
    std::string content = "stale";
    int openCode = -1;
    EXPECT_EQ(ReadWholeFile(c.name, content, openCode), c.result) << c.name;
    EXPECT_EQ(openCode, c.openCode) << c.name;
    EXPECT_EQ(content.size(), c.size) << c.name;
  }
}

// Unix lets a file be deleted by whoever may write to its directory, whatever the file's own mode
// is. The refusal of a read-only file therefore has to come from a check of the mode before the
// unlink; the owner's write bit alone, 0200, is enough to pass.
TEST(FileTest, EraseFileRefusesWhatDosRefuses) {
  constexpr int kNoFile = -1;
  ScratchDir dir;
  dir.MakeDir("Sub");
  struct Case {
    std::string name;
    int mode;  // of the file made first
    int code;
  } cases[] = {
      {"plain.flg", 0644, kDosOk},
      {"owner-write.flg", 0200, kDosOk},
      {"read-only.flg", 0444, kDosAccessDenied},
      {"no-bits.flg", 0000, kDosAccessDenied},
      {"Sub", kNoFile, kDosAccessDenied},
      {"missing.flg", kNoFile, kDosFileNotFound},
      {"nodir/missing.flg", kNoFile, kDosPathNotFound},
  };
  for (const Case& c : cases) {
    std::string name = dir / c.name;
    if (c.mode != kNoFile) {
      dir.Put(c.name, "x");
      // The mode is changed only once the content is written, because a file without the write bit
      // could not be filled by an ordinary user.
      ASSERT_EQ(::chmod(name.c_str(), static_cast<::mode_t>(c.mode)), 0);
    }
    bool existed = std::filesystem::exists(name);
    EXPECT_EQ(EraseFile(name), c.code) << c.name;
    // A refused file must still be there and an erased one gone. A name that never existed stays
    // absent whatever the code, which is why existed is part of the condition.
    EXPECT_EQ(std::filesystem::exists(name), existed && c.code != kDosOk) << c.name;
  }
}

// On Linux every write to /dev/full fails with ENOSPC, so a full disk can be tested without
// filling one.
TEST(FileTest, FullDeviceGivesWriteFailure) {
  File full;
  if (full.Open("/dev/full", OpenMode::ReadWrite) != kDosOk) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(full.Write("x", 1), kIoWriteFailure);
}

TEST(FileTest, OpenOrCreateKeepsExistingContent) {
  ScratchDir dir;
  dir.Put("Keep.dat", "keep");
  File file;
  ASSERT_EQ(file.OpenOrCreate(dir / "KEEP.DAT"), kDosOk);
  EXPECT_EQ(file.Size(), 4);
  // The same object moves on to a second file without a Close; size 0 shows that it now stands for
  // the new one.
  ASSERT_EQ(file.OpenOrCreate(dir / "New.dat"), kDosOk);
  EXPECT_EQ(file.Size(), 0);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(dir.Get("Keep.dat"), "keep");
  EXPECT_TRUE(IsDirectory(dir.str()));
  EXPECT_FALSE(IsDirectory(dir / "keep.dat"));
}

}  // namespace
}  // namespace ossmek

namespace ossmek {
namespace {

// Code 2 is good news here: the file is missing but its directory exists, so an append could
// create it. Code 3 means that it could not.
TEST(ProbeAppendTest, TellsWhatAppendingWouldMeetAndCreatesNothing) {
  testing::ScratchDir dir;
  dir.MakeDir("logs");
  dir.Put("logs/Run.Log", "old\r\n");
  std::filesystem::create_symlink(dir / "logs/Run.Log", dir / "logs/link.log");
  // One link has a target and the other has none, yet both give 5, so the link itself decides and
  // not what it points to.
  std::filesystem::create_symlink(dir / "logs/none.log", dir / "logs/dangling.log");
  const struct {
    std::string name;
    int code;
  } cases[] = {
      {"logs/run.log", 0},       // found whatever its case
      {"logs/new.log", 2},       // may be created
      {"nodir/x.log", 3},        // its directory is missing
      {"logs", 5},               // a directory is no log
      {"logs/link.log", 5},      // nor is a symlink written through
      {"logs/dangling.log", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(ProbeAppend((dir.path() / c.name).string()), c.code) << c.name;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "logs/new.log"));
  EXPECT_EQ(testing::ReadBytes(dir.path() / "logs/Run.Log"), "old\r\n");
}

}  // namespace
}  // namespace ossmek

namespace ossmek {
namespace {

// Turns the guard off again however the test ends.
struct ForbiddenChanges {
  ForbiddenChanges() { ForbidChanges(true); }
  ~ForbiddenChanges() { ForbidChanges(false); }
};

TEST(ForbiddenChangesTest, EveryChangeIsRefusedAndCountedWhileReadsWork) {
  testing::ScratchDir dir;
  dir.Put("old.txt", "old");
  const std::string old = dir.str() + "/old.txt";
  const std::string fresh = dir.str() + "/new.txt";
  {
    ForbiddenChanges guard;
    // The counter may already hold refusals from earlier tests, so only the difference is
    // compared.
    const std::uint64_t before = RefusedChanges();
    File file;
    EXPECT_EQ(file.Create(fresh), 5);
    EXPECT_EQ(file.CreateExclusive(fresh), 5);
    // The file exists, so this would fail without the guard as well. It keeps its usual code 80
    // and is not counted as a refusal.
    EXPECT_EQ(file.CreateExclusive(old), 80);
    EXPECT_EQ(file.OpenAppend(old), 5);
    EXPECT_EQ(file.OpenOrCreate(fresh), 5);
    EXPECT_EQ(file.OpenOrCreate(dir.str() + "/missing/new.txt"), 3) << "fails as it would, not refused";
    ASSERT_EQ(file.OpenOrCreate(old), 0) << "an existing file still opens";
    EXPECT_EQ(file.Write("x", 1), 5);
    EXPECT_EQ(file.WriteAt("x", 1, 0), 5);
    EXPECT_EQ(file.Truncate(0), 5);
    char buffer[3];
    std::size_t got = 0;
    EXPECT_EQ(file.ReadAt(buffer, 3, 0, got), 0);
    EXPECT_EQ(std::string(buffer, got), "old");
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(EraseFile(old), 5);
    // The eight are Create, CreateExclusive and OpenOrCreate on the new name, OpenAppend, Write,
    // WriteAt, Truncate and EraseFile. The two calls that fail for their own reasons, with 80 and
    // 3, and the open of the existing file add nothing.
    EXPECT_EQ(RefusedChanges() - before, 8u);
  }
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_EQ(dir.Get("old.txt"), "old");
  File after;
  EXPECT_EQ(after.Create(fresh), 0) << "allowed again once the guard ends";
}

TEST(ForbiddenChangesTest, NamesAndLocksOfFilesAreGuardedToo) {
  testing::ScratchDir dir;
  dir.Put("old.txt", "old");
  const std::string old = dir.str() + "/old.txt";
  {
    ForbiddenChanges guard;
    const std::uint64_t before = RefusedChanges();
    EXPECT_EQ(LinkFile(old, dir.str() + "/twin.txt"), 5);
    EXPECT_EQ(RenameFile(old, dir.str() + "/moved.txt"), 5);
    EXPECT_EQ(UnlinkFile(old), 5);
    File file;
    // A unique name would be made up from the pattern, so a file that slipped through could not be
    // looked up by name; the directory listing at the end would show it.
    EXPECT_EQ(file.CreateUnique(dir.str() + "/tmpXXXXXX"), 5);
    Directory directory;
    ASSERT_EQ(directory.Open(dir.str()), 0);
    EXPECT_EQ(directory.Remove("old.txt"), 5);
    EXPECT_EQ(directory.RenameNoReplace("old.txt", "other.txt"), 5);
    EXPECT_EQ(file.CreateAt(directory, "made.txt"), 5);
    EXPECT_EQ(MakeDirectories(dir.str() + "/sub"), 5);
    // Three calls by path, three creations (unique, in the directory, and of a directory) and two
    // through the Directory make eight. Opening the Directory itself is no change.
    EXPECT_EQ(RefusedChanges() - before, 8u);
    ASSERT_EQ(file.Open(old, OpenMode::ReadWrite), 0);
    EXPECT_EQ(file.LockRange(0, 1), 0) << "a lock changes no byte";
    EXPECT_EQ(file.UnlockRange(0, 1), 0);
    EXPECT_EQ(file.Sync(), 0) << "nothing to commit";
    EXPECT_EQ(file.SyncData(), 0) << "nothing to commit";
    EXPECT_EQ(RefusedChanges() - before, 8u);
  }
  // Comparing the complete listing catches every stray name at once, whatever it is called.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"old.txt"});
  EXPECT_EQ(dir.Get("old.txt"), "old");
}

// Every open that creates or writes refuses a symlink as the last component,
// so that one a local user plants cannot point a run's writes at another
// file; the directories above may be symlinks. Reading still follows one.
TEST(SymlinkTest, EveryOpenThatWritesRefusesALinkAsTheLastComponent) {
  struct Case {
    const char* what;
    std::function<int(const std::string&)> open;
    // An exclusive creation finds the link's own name taken and reports that the file exists. The
    // other ways of opening refuse the link as such, with access denied.
    int refused;  // the code for a link, to an existing file or dangling
    // False for the one row whose call needs an existing file; it is then tried on linked-dir/old
    // instead of linked-dir/new.
    bool creates = true;
  } cases[] = {
      {"Create", [](const std::string& n) { File f; return f.Create(n); }, kDosAccessDenied},
      {"OpenOrCreate", [](const std::string& n) { File f; return f.OpenOrCreate(n); }, kDosAccessDenied},
      {"OpenOrCreatePrivate", [](const std::string& n) { File f; return f.OpenOrCreatePrivate(n); },
       kDosAccessDenied},
      {"OpenAppend", [](const std::string& n) { File f; return f.OpenAppend(n); }, kDosAccessDenied},
      {"Open read/write", [](const std::string& n) { File f; return f.Open(n, OpenMode::ReadWrite); },
       kDosAccessDenied, false},
      {"AppendLine", [](const std::string& n) { return AppendLine(n, "line"); }, kDosAccessDenied},
      {"CreateExclusive", [](const std::string& n) { File f; return f.CreateExclusive(n); }, kDosFileExists},
  };
  for (const Case& c : cases) {
    // A fresh directory for each row, so that a file made by one row, such as real/new, is not
    // taken for the work of the next.
    ScratchDir dir;
    dir.Put("target", "kept");
    dir.MakeDir("real");
    std::filesystem::create_symlink(dir / "target", dir / "link");
    std::filesystem::create_symlink(dir / "missing", dir / "dangling");
    std::filesystem::create_symlink(dir / "real", dir / "linked-dir");
    for (const char* name : {"link", "dangling"}) {
      EXPECT_EQ(c.open(dir / name), c.refused) << c.what << " " << name;
      // Access denied has many causes, so the text comes from what the open just before noted. It
      // must be asked for straight after that open. CreateExclusive is left out because its code
      // already says what happened.
      if (c.refused == kDosAccessDenied)
        EXPECT_EQ(FileFailureReason(name, c.refused), std::string(name) + ": Symbolic link not followed") << c.what;
    }
    EXPECT_EQ(testing::ReadBytes(dir / "target"), "kept") << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir / "missing")) << c.what << ": a dangling link's target was made";
    // A symlinked directory on the way is the operator's own affair.
    dir.Put("real/old", "");
    // A link is refused only as the last part of a name. Here it is a directory in the middle, so
    // the call succeeds and the file appears in "real".
    EXPECT_EQ(c.open(dir / (c.creates ? "linked-dir/new" : "linked-dir/old")), kDosOk) << c.what;
    EXPECT_EQ(std::filesystem::exists(dir / "real/new"), c.creates) << c.what;
  }
  ScratchDir dir;
  dir.Put("target", "kept");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  std::string content;
  EXPECT_EQ(ReadWholeFile(dir / "link", content), kDosOk);
  EXPECT_EQ(content, "kept");
}

TEST(SymlinkTest, FilesOpenedInADirectoryRefuseALinkWithItsReason) {
  ScratchDir dir;
  dir.Put("target", "kept");
  std::filesystem::create_symlink(dir / "target", dir / "1.msg");
  std::filesystem::create_symlink(dir / "missing", dir / "2.msg");
  Directory directory;
  ASSERT_EQ(directory.Open(dir.str()), kDosOk);
  File file;
  // The name is looked up inside a directory that is already open, and the refusal and its reason
  // are the same as for a full path.
  EXPECT_EQ(file.OpenAt(directory, "1.msg", OpenMode::ReadWrite), kDosAccessDenied);
  EXPECT_EQ(FileFailureReason("1.msg", kDosAccessDenied), "1.msg: Symbolic link not followed");
  // The link points to nothing, but its own name is taken, and that is enough for the creation to
  // fail.
  EXPECT_EQ(file.CreateAt(directory, "2.msg"), kDosFileExists);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  EXPECT_EQ(testing::ReadBytes(dir / "target"), "kept");
}

// The reason noted for a refused link belongs to that open alone.
TEST(SymlinkTest, ALaterFailureGetsItsOwnReason) {
  ScratchDir dir;
  dir.MakeDir("sub");
  std::filesystem::create_symlink(dir / "missing", dir / "link");
  File file;
  ASSERT_EQ(file.OpenAppend(dir / "link"), kDosAccessDenied);
  // This gives the same code as the refused link before it but for another cause. If the noted
  // reason were kept, the directory would be reported as a symbolic link.
  ASSERT_EQ(file.Open(dir / "sub", OpenMode::ReadWrite), kDosAccessDenied);
  // The expected text is joined as if it were a file name: the scratch path, a slash, then "sub:
  // Is a directory".
  EXPECT_EQ(FileFailureReason(dir / "sub", kDosAccessDenied), dir / "sub: Is a directory");
  ASSERT_EQ(file.OpenAppend(dir / "link"), kDosAccessDenied);
  ForbidChanges(true);
  // The result is kept and the switch turned off before anything is asserted, since a failing
  // ASSERT would return with changes still forbidden for the tests that follow.
  const int refused = file.OpenAppend(dir / "new");
  ForbidChanges(false);
  ASSERT_EQ(refused, kDosAccessDenied);
  // Only the stale reason is ruled out; the exact wording for a forbidden change is left open.
  EXPECT_NE(FileFailureReason("new", kDosAccessDenied), "new: Symbolic link not followed");
}

// A sharing conflict may pass, a link will not: it is refused once.
TEST(SymlinkTest, ARefusedLinkIsNotTriedAgain) {
  ScratchDir dir;
  std::filesystem::create_symlink(dir / "missing", dir / "link");
  int calls = 0;
  // The helper calls again while the answer is access denied, and a link gives that very code. The
  // noted reason tells the two apart, so the count must stop at 1.
  EXPECT_EQ(RetriedWhileDenied([&] {
              ++calls;
              File file;
              return file.OpenOrCreate(dir / "link");
            }),
            kDosAccessDenied);
  EXPECT_EQ(calls, 1);
}

// DELETEFILE removes the name it is given: a link goes, its target stays.
TEST(SymlinkTest, EraseRemovesTheLinkAndNotItsTarget) {
  ScratchDir dir;
  dir.Put("target", "kept");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  EXPECT_EQ(EraseFile(dir / "link"), kDosOk);
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "link"));
  EXPECT_EQ(testing::ReadBytes(dir / "target"), "kept");
}

TEST(FileTest, APrivateFileIsMadeForItsOwnerAlone) {
  ScratchDir dir;
  // With a mask of 0 nothing is taken away from the mode asked for, so a file made with 0666 would
  // show as 0666. The old mask is put back before the first ASSERT, which could otherwise return
  // and leave it at 0.
  const mode_t old = ::umask(0);  // the mode must not depend on the umask
  File file;
  const int rc = file.OpenOrCreatePrivate(dir / "state.db");
  ::umask(old);
  ASSERT_EQ(rc, kDosOk);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "state.db").c_str(), &st), 0);
  // st_mode also holds the file type; the mask 0777 leaves just the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Ordinary POSIX record locks belong to the process, so three handles in one process would never
// meet each other's. The conflicts expected here need locks that belong to each open.
TEST(FileLocks, TwoOpensOfOneFileExcludeEachOtherAndAReadOnlyOneStillLocks) {
  testing::ScratchDir dir;
  dir.Put("base", "0123456789");
  File first, second, reader;
  ASSERT_EQ(first.Open(dir.str() + "/base", OpenMode::ReadWrite), 0);
  ASSERT_EQ(second.Open(dir.str() + "/base", OpenMode::ReadWrite), 0);
  ASSERT_EQ(reader.Open(dir.str() + "/base", OpenMode::ReadOnly), 0);
  // Offset 2 and length 3 cover bytes 2, 3 and 4. Byte 4 is therefore refused to the second
  // handle, while byte 5 is the first free one.
  ASSERT_EQ(first.LockRange(2, 3), 0);
  EXPECT_EQ(second.LockRange(4, 1), 33);
  EXPECT_EQ(reader.LockRange(2, 1), 33) << "a read lock meets the write lock";
  EXPECT_EQ(second.LockRange(5, 1), 0) << "outside the range";
  EXPECT_EQ(first.UnlockRange(2, 3), 0);
  // A handle opened for reading can take only a shared lock, which is still enough to keep the
  // writing handle out of byte 2 on the next line.
  EXPECT_EQ(reader.LockRange(2, 1), 0);
  EXPECT_EQ(first.LockRange(2, 1), 33) << "the reader's lock keeps writers out";
  // To fcntl a length of 0 means up to the end of the file, however far it grows. Passed on as it
  // is, this call would run into the locks still held on bytes 2 and 5 and answer 33, so an empty
  // range has to be handled apart.
  EXPECT_EQ(first.LockRange(0, 0), 0) << "an empty range locks nothing";
}

}  // namespace
}  // namespace ossmek
