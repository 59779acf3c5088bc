#include "platform/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos_error.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace ossmek {

TextFileReader::~TextFileReader() { (void)Close(); }

int TextFileReader::Open(std::string_view name) {
  (void)Close();
  // The File opens and vets the name (directory -> 5, missing -> 2 or 3).
  File probe;
  if (int rc = probe.Open(name, OpenMode::ReadOnly); rc != kDosOk) return rc;
  int fd = ::dup(probe.fd_);
  if (fd < 0) return DosCodeFromErrno(errno);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  file_ = ::fdopen(fd, "rb");
  if (file_ == nullptr) {
    int err = errno;
    ::close(fd);
    return DosCodeFromErrno(err);
  }
  return kDosOk;
}

bool TextFileReader::ReadLine(std::string& line, std::size_t limit) {
  line.clear();
  if (file_ == nullptr) return false;
  int c = NextByte();
  if (c == EOF) return false;
  while (c != EOF && c != '\n' && c != '\r') {
    if (line.size() < limit) line.push_back(static_cast<char>(c));
    c = NextByte();
  }
  if (c == '\r') {
    int next = NextByte();
    if (next != '\n' && next != EOF) std::ungetc(next, file_);
  }
  return true;
}

bool TextFileReader::AtEof() {
  if (file_ == nullptr) return true;
  int c = NextByte();
  if (c == EOF) return true;
  std::ungetc(c, file_);
  return false;
}

// A failed read must not look like the end of the file: the run would go on
// with part of a configuration or message text.
int TextFileReader::NextByte() {
  errno = 0;
  int c = std::getc(file_);
  if (c == EOF && std::ferror(file_)) {
    int err = errno;
    std::clearerr(file_);
    throw RunError(err == 0 ? kIoReadPastEnd : DosCodeFromErrno(err));
  }
  return c;
}

int TextFileReader::Close() {
  if (file_ == nullptr) return kIoFileNotOpen;
  int rc = std::fclose(file_) == 0 ? kDosOk : DosCodeFromErrno(errno);
  file_ = nullptr;
  return rc;
}

int AppendLine(std::string_view name, std::string_view line) {
  File file;
  if (int rc = file.OpenAppend(name); rc != kDosOk) return rc;
  std::string record(line);
  record += "\r\n";
  // One write, so lines of several writers do not interleave.
  int rc = file.Write(record.data(), record.size());
  int closed = file.Close();
  return rc != kDosOk ? rc : closed;
}

}  // namespace ossmek
