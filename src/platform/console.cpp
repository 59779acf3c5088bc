#include "platform/console.h"

#include <langinfo.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

// A test's capture takes the bytes as they are made: it reads them as the C
// locale would.
TerminalKind CurrentKind() { return Sink() ? TerminalKind::Bytes : TheTerminal().kind; }

// The bytes 0x80-0x9F that the locale's charset reads as C1 controls: all of
// them for ISO-8859-x, none for KOI8-R, whose letters are there.
const std::array<bool, 32>& ConvertedC1Bytes() {
  static const std::array<bool, 32> table = [] {
    std::array<bool, 32> c1{};
    const auto skip = [](std::string&, std::string_view) { return std::size_t{1}; };
    for (std::size_t i = 0; i < c1.size(); ++i) {
      const char byte = static_cast<char>(0x80 + i);
      const std::string utf8 = ConvertCharset("UTF-8", TheTerminal().codeset.c_str(), std::string_view(&byte, 1), skip);
      c1[i] = utf8.size() == 2 && static_cast<unsigned char>(utf8[0]) == 0xC2 &&
              static_cast<unsigned char>(utf8[1]) < 0xA0;
    }
    return c1;
  }();
  return table;
}

// A byte that is no part of a UTF-8 character is a C1 control to a terminal
// that reads it alone, whatever the locale says the terminal is.
bool IsRawC1(unsigned char byte, TextForm form, TerminalKind kind) {
  if (byte < 0x80 || byte >= 0xA0 || form != TextForm::AsWritten) return false;
  return kind != TerminalKind::Converted || ConvertedC1Bytes()[byte - 0x80];
}

// Controls, format characters (bidi, zero-width) and line or paragraph separators.
bool IsControlCharacter(UChar32 c) {
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

// The length of the well-formed UTF-8 character at `at` (0 when there is none) and its code point.
std::size_t Utf8CharacterAt(std::string_view text, std::size_t at, UChar32& c) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + at);
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(4, text.size() - at));
  std::int32_t end = 0;
  U8_NEXT(bytes, end, length, c);
  return c < 0 ? 0 : static_cast<std::size_t>(end);
}

// A console text in the form the terminal reads it, controls blanked.
std::string Shown(std::string_view text, bool isUtf8) {
  if (CurrentKind() == TerminalKind::Bytes) return WithoutControls(text, TextForm::AsWritten);
  return WithoutControls(text, isUtf8 ? TextForm::Utf8 : TextForm::ToBeDecoded);
}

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

std::string WithoutControls(std::string_view text, TextForm form) {
  const TerminalKind kind = CurrentKind();
  // Text read as UTF-8 hides its controls in sequences; a reader of another
  // charset meets the bytes one by one.
  const bool utf8Reader = form == TextForm::Utf8 || (form == TextForm::AsWritten && kind != TerminalKind::Converted);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    UChar32 c = 0;
    const std::size_t length = byte >= 0x80 && utf8Reader ? Utf8CharacterAt(text, i, c) : 0;
    if (length > 0 && IsControlCharacter(c)) {
      out.push_back(' ');
      i += length;
    } else if (length > 0 && (form == TextForm::Utf8 || kind == TerminalKind::Utf8)) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      // Under the C locale a character's bytes are read one by one too. A tab
      // steers nothing: it shows where a list line has one.
      const bool control = (byte < 0x20 && byte != '\t') || byte == 0x7F || IsRawC1(byte, form, kind);
      out.push_back(control ? ' ' : text[i]);
      ++i;
    }
  }
  return out;
}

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
  if (!quiet) Emit(stdout, Shown(cp437, false));
}

void ConsoleWriteLine(std::string_view cp437) {
  if (quiet) return;
  Emit(stdout, Shown(cp437, false) + "\n");
}

// A test's capture takes the bytes as they are made, whatever the locale.
bool ConsoleShowsUtf8() { return !Sink() && TheTerminal().kind != TerminalKind::Bytes; }

std::string InConsoleCharset(std::string_view utf8) {
  if (TheTerminal().kind != TerminalKind::Converted) return std::string(utf8);
  return ConvertedForTerminal(utf8);
}

void ConsoleWriteUtf8Line(std::string_view utf8) {
  if (quiet) return;
  Emit(stdout, Shown(utf8, true) + "\n", true);
}

void ConsoleErrorWrite(std::string_view cp437) { Emit(stderr, Shown(cp437, false)); }

void ConsoleErrorLine(std::string_view cp437) { Emit(stderr, Shown(cp437, false) + "\n"); }

void ConsoleAlertLine(std::string_view cp437) {
  // The bell is for a person at a terminal; in a mail from cron it is noise.
  const bool terminal = Sink() ? true : ::isatty(STDERR_FILENO) == 1;
  Emit(stderr, (terminal ? "\a" : "") + Shown(cp437, false) + "\n");
}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void ConsoleProgressLine(std::string_view cp437) {
  static std::size_t shownLength = 0;
  std::string text = Shown(cp437, false);
  if (TheTerminal().kind != TerminalKind::Bytes) text = Cp437ToUtf8(text);
  std::string line = "\r" + text;
  if (text.size() < shownLength) line += std::string(shownLength - text.size(), ' ') + "\r" + text;
  shownLength = text.size();
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
  (void)std::fflush(stderr);
  std::clearerr(stderr);
}

void SetConsoleQuiet(bool on) { quiet = on; }
bool ConsoleQuiet() { return quiet; }

void SetConsoleForTesting(std::function<void(std::string_view)> sink) { Sink() = std::move(sink); }

}  // namespace ossmek
