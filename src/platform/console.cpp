#include "platform/console.h"

#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "platform/charset_conversion.h"
#include "platform/dos_error.h"
#include "platform/errors.h"

namespace ossmek {
namespace {

// Code points of the CP437 bytes 0x80-0xFF.
constexpr std::uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void AppendUtf8(std::string& out, std::uint16_t cp) {
  if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
  }
  out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

// What the user's locale makes of text: bytes as they are (the C locale),
// UTF-8, or another charset that text is converted to.
enum class TerminalKind { Bytes, Utf8, Converted };

struct Terminal {
  TerminalKind kind = TerminalKind::Bytes;
  std::string codeset;
};

bool IsPlainAscii(const char* codeset) {
  return std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "ASCII") == 0 ||
         std::strcmp(codeset, "US-ASCII") == 0;
}

// Asks the user's locale once; the program's own locale is put back so that
// byte classification elsewhere stays that of the "C" locale.
const Terminal& TheTerminal() {
  static const Terminal terminal = [] {
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    std::string saved = current != nullptr ? current : "C";
    Terminal result;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
      const char* codeset = ::nl_langinfo(CODESET);
      if (codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0)) {
        result.kind = TerminalKind::Utf8;
      } else if (codeset != nullptr && *codeset != 0 && !IsPlainAscii(codeset) &&
                 CanConvertCharset(codeset, "UTF-8")) {
        result.kind = TerminalKind::Converted;
        result.codeset = codeset;
      }
    }
    std::setlocale(LC_CTYPE, saved.c_str());
    return result;
  }();
  return terminal;
}

// UTF-8 in the terminal's charset; what it cannot show becomes "?".
std::string ConvertedForTerminal(std::string_view utf8) {
  return ConvertCharset(TheTerminal().codeset.c_str(), "UTF-8", utf8, [](std::string& out, std::string_view rest) {
    out.push_back('?');
    const auto lead = static_cast<unsigned char>(rest.front());
    return std::size_t{lead >= 0xF0 ? 4u : lead >= 0xE0 ? 3u : lead >= 0xC0 ? 2u : 1u};
  });
}

std::function<void(std::string_view)>& Sink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}

bool quiet = false;

// One whole write and flush per call, so that lines keep their order with other
// writers of the terminal and a failed write is seen at once.
void Emit(std::FILE* stream, std::string_view cp437, bool isUtf8 = false) {
  if (const auto& sink = Sink()) {
    sink(cp437);
    return;
  }
  std::string converted;
  const TerminalKind kind = TheTerminal().kind;
  if (kind != TerminalKind::Bytes) {
    converted = isUtf8 ? std::string(cp437) : Cp437ToUtf8(cp437);
    if (kind == TerminalKind::Converted) converted = ConvertedForTerminal(converted);
    cp437 = converted;
  }
  const bool written = std::fwrite(cp437.data(), 1, cp437.size(), stream) == cp437.size();
  if (std::fflush(stream) != 0 || !written) {
    std::clearerr(stream);
    throw RunError(kIoWriteFailure, stream == stdout ? "standard output" : "standard error");
  }
}

}  // namespace

std::string Cp437ToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size() + cp437.size() / 2);
  for (char c : cp437) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80)
      out.push_back(c);
    else
      AppendUtf8(out, kCp437High[byte - 0x80]);
  }
  return out;
}

void ConsoleWrite(std::string_view cp437) {
  if (!quiet) Emit(stdout, cp437);
}

void ConsoleWriteLine(std::string_view cp437) {
  if (quiet) return;
  std::string line(cp437);
  line.push_back('\n');
  Emit(stdout, line);
}

// A test's capture takes the bytes as they are made, whatever the locale.
bool ConsoleShowsUtf8() { return !Sink() && TheTerminal().kind != TerminalKind::Bytes; }

std::string InConsoleCharset(std::string_view utf8) {
  if (TheTerminal().kind != TerminalKind::Converted) return std::string(utf8);
  return ConvertedForTerminal(utf8);
}

void ConsoleWriteUtf8Line(std::string_view utf8) {
  if (quiet) return;
  std::string line(utf8);
  line.push_back('\n');
  Emit(stdout, line, true);
}

void ConsoleErrorWrite(std::string_view cp437) { Emit(stderr, cp437); }

void ConsoleErrorLine(std::string_view cp437) {
  std::string line(cp437);
  line.push_back('\n');
  Emit(stderr, line);
}

void ConsoleAlertLine(std::string_view cp437) {
  // The bell is for a person at a terminal; in a mail from cron it is noise.
  const bool terminal = Sink() ? true : ::isatty(STDERR_FILENO) == 1;
  ConsoleErrorLine(terminal ? std::string(1, '\a') + std::string(cp437) : std::string(cp437));
}

void SetConsoleQuiet(bool on) { quiet = on; }
bool ConsoleQuiet() { return quiet; }

void SetConsoleForTesting(std::function<void(std::string_view)> sink) { Sink() = std::move(sink); }

}  // namespace ossmek
