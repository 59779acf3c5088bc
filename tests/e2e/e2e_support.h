// Whole-program runs: the built binary in a fresh scratch directory, with its
// console output, exit status and the files it leaves behind.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/scratch_dir.h"

namespace ossmek::e2e {

struct RunResult {
  int status = -1;
  std::string console;  // standard output
  std::string errors;   // standard error: fatal errors, failures and warnings
};

// FTS-0001 *.MSG header fields a test sets; the rest stay zero.
struct MsgFixture {
  std::string from = "Alice Sender";
  std::string to = "Bob Receiver";
  std::string subject = "";
  std::string dateTime = "04 Feb 98  14:03:07";
  std::uint16_t origNet = 280, origNode = 5, destNet = 280, destNode = 6;
  std::uint16_t attribute = 0;
  std::string text = "Hello there\r";
};

inline void PutField(std::string& bytes, std::size_t offset, const std::string& value) {
  bytes.replace(offset, value.size(), value);
}

inline void PutWord(std::string& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

inline std::uint16_t GetWord(const std::string& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                    static_cast<unsigned char>(bytes[offset + 1]) << 8);
}

// The header text field at `offset`, up to its NUL.
inline std::string GetField(const std::string& bytes, std::size_t offset, std::size_t size) {
  std::string field = bytes.substr(offset, size);
  return field.substr(0, field.find('\0'));
}

inline std::string MsgBytes(const MsgFixture& m) {
  std::string bytes(190, '\0');
  PutField(bytes, 0, m.from);
  PutField(bytes, 36, m.to);
  PutField(bytes, 72, m.subject);
  PutField(bytes, 144, m.dateTime);
  PutWord(bytes, 166, m.destNode);
  PutWord(bytes, 168, m.origNode);
  PutWord(bytes, 172, m.origNet);
  PutWord(bytes, 174, m.destNet);
  PutWord(bytes, 186, m.attribute);
  return bytes + m.text + '\0';
}

class E2eTest : public ::testing::Test {
 protected:
  std::filesystem::path Path(const std::string& name) const { return dir_.path() / name; }

  void Write(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories(Path(name).parent_path());
    dir_.Put(name, bytes);
  }

  std::string Read(const std::string& name) const { return dir_.Get(name); }

  void WriteMsg(const std::string& directory, int number, const MsgFixture& m) const {
    Write(directory + "/" + std::to_string(number) + ".MSG", MsgBytes(m));
  }

  // The number of a file named N.MSG in any case, or -1.
  static int MsgNumberOf(const std::string& name) {
    std::size_t dot = name.find('.');
    if (dot == 0 || dot == std::string::npos || dot + 4 != name.size()) return -1;
    for (std::size_t i = 0; i < dot; ++i)
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) return -1;
    std::string ext = name.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext == ".MSG" ? std::stoi(name.substr(0, dot)) : -1;
  }

  // The *.MSG files of a directory, by number.
  std::vector<int> MsgNumbers(const std::string& directory) const {
    std::vector<int> numbers;
    for (const auto& entry : std::filesystem::directory_iterator(Path(directory)))
      if (int n = MsgNumberOf(entry.path().filename().string()); n >= 0) numbers.push_back(n);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  }

  std::string MsgFile(const std::string& directory, int number) const {
    for (const auto& entry : std::filesystem::directory_iterator(Path(directory)))
      if (MsgNumberOf(entry.path().filename().string()) == number)
        return Read(directory + "/" + entry.path().filename().string());
    return "";
  }

  // Runs the program in the scratch directory with `locale` as LC_ALL. No
  // shell is involved, so names and arguments reach it exactly as given.
  RunResult Run(const std::vector<std::string>& arguments = {}, const std::string& locale = "C") const {
    return Finish(Start(arguments, locale));
  }

  // A run started in the background: its console so far, then its end.
  pid_t Start(const std::vector<std::string>& arguments = {}, const std::string& locale = "C") const {
    std::vector<std::string> words;
    // A run that never ends is a failure of its own; do not hang the suite.
    if (std::filesystem::exists("/usr/bin/timeout")) words = {"/usr/bin/timeout", "120"};
    words.push_back(OSSMEK_BINARY);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment;
    // The caller's own OSSMEK_CONFIG would make every run read another configuration.
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view variable(*entry);
      if (!variable.starts_with("LC_ALL=") && !variable.starts_with("OSSMEK_CONFIG=")) environment.emplace_back(*entry);
    }
    environment.push_back("LC_ALL=" + locale);
    environment.insert(environment.end(), extraEnvironment_.begin(), extraEnvironment_.end());
    std::vector<char*> argv = Pointers(words);
    std::vector<char*> envp = Pointers(environment);
    const std::string directory = dir_.str();
    const std::string consoleFile = dir_ / ".console";
    const std::string errorsFile = dir_ / ".errors";

    pid_t child = ::fork();
    if (child == 0) {
      int console = ::open(consoleFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int errors = ::open(errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (console < 0 || errors < 0 || ::chdir(directory.c_str()) != 0 || ::dup2(console, 1) < 0 ||
          ::dup2(errors, 2) < 0)
        ::_exit(127);
      if (beforeStart_ && !beforeStart_()) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    return child;
  }

  std::string ConsoleSoFar() const { return std::filesystem::exists(Path(".console")) ? Read(".console") : ""; }

  RunResult Finish(pid_t child) const {
    RunResult result;
    if (child < 0) return result;
    int raw = 0;
    while (::waitpid(child, &raw, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.console = Read(".console");
    result.errors = Read(".errors");
    std::filesystem::remove(Path(".console"));
    std::filesystem::remove(Path(".errors"));
    return result;
  }

  // Runs in the child just before the program starts: a resource limit, a
  // user to run as. False when it could not be done (the run ends with 126).
  std::function<bool()> beforeStart_;
  // "NAME=value" entries the run gets beside the test's own environment.
  std::vector<std::string> extraEnvironment_;

 private:
  // NUL-terminated pointer array over `words`, which must outlive it.
  static std::vector<char*> Pointers(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
  }

  testing::ScratchDir dir_;
};

// The console start: banner, credits and an empty line.
inline const std::string kBanner =
    "Ossmek v0.4 [980204]\n"
    "Rules-driven message processing for FidoNet-technology mail systems\n"
    "Written by Drummick; this edition runs on Linux\n"
    "\n";

// What one SCAN did, as its summary line reports it.
struct ScanCounts {
  int scanned = 0, deleted = 0, forwarded = 0, bounced = 0, posted = 0, flags = 0, warnings = 0;
};

// The summary text that ends a SCAN (without the console's " \xFE ").
inline std::string SummaryText(const std::string& tag, const ScanCounts& c) {
  return "Summary of " + tag + ": " + std::to_string(c.scanned) + " messages scanned, " + std::to_string(c.deleted) +
         " deleted, " + std::to_string(c.forwarded) + " forwarded, " + std::to_string(c.bounced) + " bounced, " +
         std::to_string(c.posted) + " posted, " + std::to_string(c.flags) + " flags changed, " +
         std::to_string(c.warnings) + " warnings";
}

// The summary as its console line.
inline std::string SummaryLine(const std::string& tag, const ScanCounts& c) {
  return " \xFE " + SummaryText(tag, c) + "\n";
}

// Replaces the digits of the memory line with N.
inline std::string MaskMemory(std::string console) {
  const std::string key = "Memory available: ";
  std::size_t at = console.find(key);
  if (at == std::string::npos) return console;
  std::size_t start = at + key.size();
  std::size_t end = start;
  while (end < console.size() && std::isdigit(static_cast<unsigned char>(console[end]))) ++end;
  if (end > start) console.replace(start, end - start, "N");
  return console;
}

// Masks FrontDoor time stamps (hh:mm:ss) and the date of the 'd' line.
inline std::string MaskLog(std::string log) {
  std::string out;
  std::size_t i = 0;
  while (i < log.size()) {
    bool stamp = i + 8 <= log.size();
    for (std::size_t k = 0; stamp && k < 8; ++k) {
      char c = log[i + k];
      stamp = (k == 2 || k == 5) ? c == ':' : std::isdigit(static_cast<unsigned char>(c)) != 0;
    }
    if (stamp && i >= 3 && log.compare(i - 3, 1, " ") == 0) {
      out += "hh:mm:ss";
      i += 8;
    } else if (log.compare(i, 6, "Date: ") == 0) {
      out += "Date: D";
      i = log.find('\r', i);
      if (i == std::string::npos) i = log.size();
    } else {
      out += log[i++];
    }
  }
  return out;
}

inline bool IsLocation(const std::string& s) {
  if (s.size() != 9 || s[4] != ':') return false;
  for (std::size_t i = 0; i < 9; ++i)
    if (i != 4 && !std::isdigit(static_cast<unsigned char>(s[i])) && !(s[i] >= 'A' && s[i] <= 'F')) return false;
  return true;
}

}  // namespace ossmek::e2e
