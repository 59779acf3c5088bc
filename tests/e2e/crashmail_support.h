// Debian's crashmail as the other program in interoperability runs: the
// settings every run shares, and how it is started.
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace ossmek::e2e {

// Why the runs that need crashmail are skipped here; empty when they can run.
inline std::string CrashmailMissing() {
  if (std::system("command -v crashmail > /dev/null 2>&1") != 0) return "crashmail is not installed";
  if (std::system("command -v timeout > /dev/null 2>&1") != 0) return "timeout is not installed";
  return "";
}

// One crashmail system: its address, its one link, and flag lines of its own.
struct CrashmailSystem {
  std::string own = "2:280/5.0";
  std::string link = "2:200/100.0";
  std::string dupeMode = "IGNORE";
  std::string flags = {};   // lines such as "MSG_HIGHWATER\n", after DEFAULTZONE
  bool routeViaLink = true;  // netmail packed and routed to the link
};

// The settings up to and including the NETMAIL area; `at` quotes the path of
// a file of the system. The caller adds its areas and filters.
inline std::string CrashmailSettings(const std::function<std::string(const std::string&)>& at,
                                     const CrashmailSystem& s) {
  std::string settings = "SYSOP \"Sysop\"\nLOGFILE " + at("cm.log") + "\nLOGLEVEL 6\nDUPEFILE " + at("cm.dupes") +
                         " 200\nDUPEMODE " + s.dupeMode + "\nDEFAULTZONE 2\n" + s.flags + "INBOUND " + at("inbound") +
                         "\nOUTBOUND " + at("outbound") + "\nTEMPDIR " + at("tmp") + "\nCREATEPKTDIR " + at("tmp") +
                         "\nPACKETDIR " + at("packets") + "\nSTATSFILE " + at("cm.stats") + "\nAKA " + s.own + "\n";
  if (s.routeViaLink) {
    settings += "NODE " + s.link + " \"\" \"\" PACKNETMAIL\nROUTE \"*:*/*.*\" \"" + s.link + "\" " + s.own + "\n";
  } else {
    settings += "NODE " + s.link + " \"\" \"\"\n";
  }
  return settings + "NETMAIL \"NETMAIL\" " + s.own + " MSG " + at("net") + "\n";
}

// Runs crashmail in `directory` with the settings file `settings` and the
// given arguments, its console into cm.console there. Its exit status, or -1.
inline int RunCrashmail(const std::string& directory, const std::string& settings, const std::string& arguments) {
  const std::string command = "cd '" + directory + "' && timeout 30 crashmail SETTINGS '" + settings + "' " +
                              arguments + " > cm.console 2>&1";
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// A message as a packet carries it: the packed-message record of FTS-0001.
struct PackedMessage {
  std::uint16_t origNode = 0, destNode = 0, origNet = 0, destNet = 0, attribute = 0;
  std::string dateTime, to, from, subject, text;
};

inline constexpr std::size_t kPacketHeaderSize = 58;

// The messages of a packet crashmail wrote.
// Bytes from `at` up to the next NUL (at most `max`); `at` moves past the NUL.
inline std::string TakeString(const std::string& bytes, std::size_t& at, std::size_t max) {
  std::size_t end = bytes.find('\0', at);
  if (end == std::string::npos) end = bytes.size();
  std::string value = bytes.substr(at, std::min(end - at, max));
  at = end + 1;
  return value;
}

inline std::vector<PackedMessage> ReadPacket(const std::string& bytes) {
  std::vector<PackedMessage> messages;
  std::size_t at = kPacketHeaderSize;
  while (at + 34 <= bytes.size() && GetWord(bytes, at) == 2) {
    PackedMessage m;
    m.origNode = GetWord(bytes, at + 2);
    m.destNode = GetWord(bytes, at + 4);
    m.origNet = GetWord(bytes, at + 6);
    m.destNet = GetWord(bytes, at + 8);
    m.attribute = GetWord(bytes, at + 10);
    m.dateTime = GetField(bytes, at + 14, 20);
    at += 34;
    m.to = TakeString(bytes, at, 36);
    m.from = TakeString(bytes, at, 36);
    m.subject = TakeString(bytes, at, 72);
    m.text = TakeString(bytes, at, bytes.size());
    messages.push_back(m);
  }
  return messages;
}

}  // namespace ossmek::e2e
