// Which charset a text is in, and turning texts from one charset into another.
// Message texts declare theirs (a CHRS or CODEPAGE control line) or take their
// area's; operator files are UTF-8 when they are valid UTF-8. Conversions go
// through UTF-8 with iconv; case-insensitive tests compare Unicode case folds.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace ossmek {

struct Charset {
  const char* iconvName;  // as iconv knows it
  const char* chrsName;   // the identifier a CHRS line of ours writes
  int level;              // the CHRS level: 2 for 8-bit sets, 4 for UTF-8
};

const Charset& Cp437Charset();
const Charset& Utf8Charset();
// Every charset the program knows by name.
std::span<const Charset> KnownCharsets();

// A charset name as a CHRS line, an area line or the configuration writes it
// (the usual aliases and old identifiers too), without regard to case. Null
// when unknown.
const Charset* FindCharset(std::string_view name);
// The value of a CHRS line ("CP866 2": the level is optional) or of a
// CODEPAGE line ("866"). Null when it names nothing known.
const Charset* CharsetOfChrs(std::string_view value);
const Charset* CharsetOfCodepage(std::string_view value);

// Every text test asks this of its field: eight bytes at a time.
inline bool IsAscii(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; n > 0; ++p, --n)
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  return true;
}
bool IsValidUtf8(std::string_view bytes);
// The length of the well-formed UTF-8 character that `bytes` starts with; 0
// when it starts with none.
std::size_t Utf8SequenceLength(std::string_view bytes);
// Whether `character` (the bytes of one character in `in`) is a letter of
// some alphabet.
bool IsLetterCharacter(std::string_view character, const Charset& in);

// `bytes` in `from` as UTF-8. A byte sequence the charset does not define
// becomes U+FFFD. ASCII is returned as it is without a conversion.
std::string DecodeToUtf8(std::string_view bytes, const Charset& from);
// Whether each byte of a text in `charset` is one character, decoded the same
// wherever it stands (a table of its 256 characters then decodes it).
bool IsSingleByteCharset(const Charset& charset);
// UTF-8 in `to`. A character `to` cannot hold becomes "?", and `lost` is set.
std::string EncodeFromUtf8(std::string_view utf8, const Charset& to, bool* lost = nullptr);
// From one charset into another; the bytes themselves when both are the same.
std::string Recode(std::string_view bytes, const Charset& from, const Charset& to, bool* lost = nullptr);

// The form in which texts are compared without regard to case: the Unicode
// case fold of the UTF-8 text, with ASCII letters in upper case, so that an
// ASCII text's form is its ASCII upper case.
std::string FoldForComparison(std::string_view utf8);

// Operator text (a configuration value, a rules value, a line of a list,
// header, footer or POST file) is UTF-8 when it is valid UTF-8, otherwise in
// the run's default charset.
const Charset& OperatorCharset(std::string_view bytes, const Charset& runDefault);

// An operator file's text without the byte-order mark an editor may put
// before UTF-8.
std::string_view WithoutByteOrderMark(std::string_view text);

// At most `max` bytes of a UTF-8 text, cut before a character rather than
// inside one.
std::string_view CutUtf8(std::string_view utf8, std::size_t max);

// A UTF-8 text for a terminal: control characters (but the tab) and U+FFFD
// become "?".
std::string ShowableUtf8(std::string_view utf8);

}  // namespace ossmek
