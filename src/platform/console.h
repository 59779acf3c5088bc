// Console output. Texts are CP437 bytes; under a UTF-8 locale they are
// transcoded (0xFE becomes U+25A0), otherwise written as they are.
// Progress and results go to standard output, errors and warnings to standard
// error. A write that fails is a run-time failure (RunError 101). No text
// reaches the terminal with a control character in it: every writer blanks
// them (WithoutControls); only the line end and the alert's bell are added.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ossmek {

void ConsoleWrite(std::string_view cp437);      // no line end
void ConsoleWriteLine(std::string_view cp437);  // then "\n"
// Standard error; never silenced.
void ConsoleErrorWrite(std::string_view cp437);
void ConsoleErrorLine(std::string_view cp437);
// An error line preceded by the bell byte when standard error is a terminal.
void ConsoleAlertLine(std::string_view cp437);

// A locale that shows decoded text (UTF-8, or another charset the console
// converts to): texts made for the console may then be UTF-8 themselves.
// Under the C locale bytes go out as they are.
bool ConsoleShowsUtf8();
// A line that is UTF-8 already, for a console that shows decoded text.
void ConsoleWriteUtf8Line(std::string_view utf8);
// UTF-8 text in the locale's charset, as the console writes it ("?" for what
// that charset cannot show).
std::string InConsoleCharset(std::string_view utf8);

// How a text reaches whoever reads it.
enum class TextForm : std::uint8_t {
  AsWritten,    // its bytes, read in the locale's charset: the console under the C locale
  ToBeDecoded,  // decoded before it is shown (the console's CP437 under other locales): C0 and DEL only
  Utf8,         // decoded already: the log, a console that shows decoded text
};

// `text` with a blank for each character its reader would take as a control:
// the C0 codes (but the tab) and DEL, the C1 controls, and the Unicode format characters and
// separators that reorder or hide text (bidi controls, U+2028 and U+2029,
// zero-width characters: general categories Cc, Cf, Zl and Zp). A byte
// 0x80-0x9F written as it is counts as a C1 control unless it is part of a
// UTF-8 character a UTF-8 locale shows, or the locale's charset has a letter
// there (KOI8-R); text decoded before it is shown (CP437 on the console, a
// message field by its charset) keeps such bytes as the letters they are.
// The one filter for message text on its way to a terminal or the log.
std::string WithoutControls(std::string_view text, TextForm form = TextForm::AsWritten);

// Whether standard error is a terminal (a person watches the run).
bool StandardErrorIsTerminal();
// A line on standard error that the next one replaces in place (a carriage
// return before it, blanks over what the last one left); an empty text
// removes it. Written past any capture; a failed write is ignored, since
// nothing depends on it.
void ConsoleProgressLine(std::string_view cp437);

// Quiet: standard-output lines are dropped; errors and warnings still show.
void SetConsoleQuiet(bool on);
bool ConsoleQuiet();

// CP437 -> UTF-8 (exposed for tests).
std::string Cp437ToUtf8(std::string_view cp437);

// Tests capture the raw CP437 bytes of both streams, in order, instead (the
// capture counts as a terminal); an empty function restores the streams.
void SetConsoleForTesting(std::function<void(std::string_view)> sink);

}  // namespace ossmek
