/*
 * Covers reading a text file line by line and appending lines to one. The reader is opened first
 * and reports trouble as a DOS code; ReadLine then gives true for each line and false at the end,
 * while a failing read throws a RunError. AppendLine does its whole work in one call and also
 * answers with a DOS code. Names may be written in DOS style, with backslashes and in another case
 * than on disk.
 */
#include "platform/text_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos_error.h"
#include "platform/errors.h"
#include "support/scratch_dir.h"

namespace ossmek {
namespace {

using testing::ScratchDir;

// ASSERT macros need a function that returns nothing, so a failed open is only recorded here and
// the function goes on to return what it read.
std::vector<std::string> ReadAll(const std::string& name) {
  TextFileReader reader;
  EXPECT_EQ(reader.Open(name), kDosOk);
  std::vector<std::string> lines;
  std::string line;
  while (reader.ReadLine(line)) lines.push_back(line);
  EXPECT_TRUE(reader.AtEof());
  return lines;
}

// CR, LF and CR LF each end one line, and an end at the close of the file starts no further line.
// So "a\r\r\nb" has an empty line in the middle: the first CR ends "a" and the CR LF pair ends the
// empty line. The last row gives its length, 11, because the NUL would otherwise cut the string;
// the reader keeps NUL and 0x1A as ordinary bytes.
TEST(TextFileReaderTest, SplitsLinesAtEveryKindOfLineEnd) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"one\ntwo\n", {"one", "two"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\rtwo\r", {"one", "two"}},
      {"mixed\r\nlf\ncr\rlast", {"mixed", "lf", "cr", "last"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"\n\r\n\r", {"", "", ""}},
      {std::string("nul\0byte\xFE\x1A\n", 11), {std::string("nul\0byte\xFE\x1A", 10)}},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    dir.Put("t.txt", c.bytes);
    EXPECT_EQ(ReadAll(dir / "t.txt"), c.lines) << "input: " << c.bytes;
  }
}

TEST(TextFileReaderTest, CutsLongLinesToTheirFirst255Bytes) {
  std::string longLine;
  // The repeating alphabet makes a shifted cut visible, which a run of one letter would hide. Of
  // the 300 bytes the last 45 must vanish and not come back as a line of their own.
  for (int i = 0; i < 300; ++i) longLine.push_back(static_cast<char>('a' + i % 26));
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {longLine + "\r\nnext\r\n", {longLine.substr(0, 255), "next"}},
      {longLine.substr(0, 255) + "\r\nnext", {longLine.substr(0, 255), "next"}},
      {longLine.substr(0, 256) + "\rnext", {longLine.substr(0, 255), "next"}},
      {longLine, {longLine.substr(0, 255)}},
  };
  ScratchDir dir;
  // Two rows test the edge: with exactly 255 bytes the line end that follows must not produce an
  // extra empty line, and with 256 bytes a single byte is dropped before the CR.
  for (const Case& c : cases) {
    dir.Put("long.txt", c.bytes);
    EXPECT_EQ(ReadAll(dir / "long.txt"), c.lines) << "input length " << c.bytes.size();
  }
}

TEST(TextFileReaderTest, OpenReportsDosCodes) {
  ScratchDir dir;
  dir.MakeDir("Sub");
  dir.Put("Sub/Cfg.TXT", "line\n");
  // One reader serves all four calls, so a failed Open must leave it able to open the next file.
  TextFileReader reader;
  EXPECT_EQ(reader.Open(dir / "sub"), kDosAccessDenied);
  // The two codes differ by what is missing: the last name alone, or a directory on the way to it.
  EXPECT_EQ(reader.Open(dir / "sub/missing.txt"), kDosFileNotFound);
  EXPECT_EQ(reader.Open(dir / "nodir/missing.txt"), kDosPathNotFound);
  ASSERT_EQ(reader.Open(dir.str() + "\\SUB\\CFG.TXT"), kDosOk);
  std::string line;
  EXPECT_TRUE(reader.ReadLine(line));
  EXPECT_EQ(line, "line");
  EXPECT_FALSE(reader.ReadLine(line));
}

// Reading the process's own memory from offset 0 fails with EIO at the first
// read, after a good open: a real read error on any Linux.
constexpr const char* kUnreadableFile = "/proc/self/mem";

TEST(TextFileReaderTest, ReadErrorIsARunTimeFailureNotTheEndOfTheFile) {
  TextFileReader reader;
  if (reader.Open(kUnreadableFile) != kDosOk) GTEST_SKIP() << "no " << kUnreadableFile;
  std::string line;
  try {
    reader.ReadLine(line);
    FAIL() << "a read error passed for the end of the file";
  } catch (const RunError& failure) {
    EXPECT_EQ(failure.code(), kIoReadPastEnd);
  }
  // Were this to answer true, a loop that runs until AtEof would take the failure for a complete
  // file.
  EXPECT_THROW(reader.AtEof(), RunError);
  EXPECT_EQ(reader.Close(), kDosOk);
}

TEST(AppendLineTest, CreatesTheFileAndEndsEveryLineWithCrLf) {
  ScratchDir dir;
  dir.MakeDir("Logs");
  EXPECT_EQ(AppendLine(dir.str() + "\\LOGS\\Run.log", "first"), kDosOk);
  // The name differs in case from the file just created, yet the line must land in that same file,
  // not in a second one. The 0xFE byte is written unchanged.
  EXPECT_EQ(AppendLine(dir.str() + "\\LOGS\\RUN.LOG", "\xFE second"), kDosOk);
  EXPECT_EQ(dir.Get("Logs/Run.log"), "first\r\n\xFE second\r\n");
  EXPECT_EQ(AppendLine(dir / "nodir/x.log", "x"), kDosPathNotFound);
  EXPECT_EQ(AppendLine(dir / "Logs", "x"), kDosAccessDenied);
}

}  // namespace
}  // namespace ossmek
