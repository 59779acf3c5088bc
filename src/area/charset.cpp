#include "area/charset.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <utility>

#include "platform/ascii.h"
#include "platform/charset_conversion.h"

namespace ossmek {

namespace {

// These two are copied into the first rows of kCharsets. Cp437Charset and Utf8Charset return those
// rows by index, so the rows must stay first and in this order, and code must compare with the
// rows, not with these constants.
constexpr Charset kCp437{"CP437", "CP437", 2};
constexpr Charset kUtf8{"UTF-8", "UTF-8", 4};

// The sets FTN mail is written in. Each is written back under the
// identifier in its first column.
constexpr Charset kCharsets[] = {
    kCp437,
    kUtf8,
    {"CP850", "CP850", 2},
    {"CP852", "CP852", 2},
    {"CP855", "CP855", 2},
    {"CP857", "CP857", 2},
    {"CP858", "CP858", 2},
    {"CP860", "CP860", 2},
    {"CP861", "CP861", 2},
    {"CP862", "CP862", 2},
    {"CP863", "CP863", 2},
    {"CP865", "CP865", 2},
    {"CP866", "CP866", 2},
    {"CP869", "CP869", 2},
    {"CP1125", "CP1125", 2},
    {"CP1250", "CP1250", 2},
    {"CP1251", "CP1251", 2},
    {"CP1252", "CP1252", 2},
    {"CP1253", "CP1253", 2},
    {"CP1254", "CP1254", 2},
    {"CP1255", "CP1255", 2},
    {"CP1256", "CP1256", 2},
    {"CP1257", "CP1257", 2},
    {"MACINTOSH", "CP10000", 2},
    {"ISO-8859-1", "LATIN-1", 2},
    {"ISO-8859-2", "LATIN-2", 2},
    {"ISO-8859-3", "LATIN-3", 2},
    {"ISO-8859-4", "LATIN-4", 2},
    {"ISO-8859-9", "LATIN-5", 2},
    {"ISO-8859-15", "LATIN-9", 2},
    {"ISO-8859-5", "ISO-8859-5", 2},
    {"ISO-8859-7", "ISO-8859-7", 2},
    {"KOI8-R", "KOI8-R", 2},
    {"KOI8-U", "KOI8-U", 2},
    {"ASCII", "ASCII", 1},
};

// Other names in use for the same sets: old CHRS identifiers, iconv's and
// the IANA names operators write in configurations.
struct Alias {
  std::string_view name;
  // Resolved through ByIdentifier, so it must equal some row's chrsName, or the alias finds
  // nothing.
  std::string_view canonical;  // a first-column identifier of kCharsets
};

constexpr Alias kAliases[] = {
    {"IBMPC", "CP437"},       {"IBM437", "CP437"},      {"PC-8", "CP437"},        {"IBM850", "CP850"},
    {"IBM852", "CP852"},      {"IBM866", "CP866"},      {"ALT", "CP866"},         {"+7_FIDO", "CP866"},
    {"+7", "CP866"},          {"RUSSIAN", "CP866"},     {"UTF8", "UTF-8"},        {"LATIN1", "LATIN-1"},
    {"ISO8859-1", "LATIN-1"}, {"ISO-8859-1", "LATIN-1"}, {"ISO_8859-1", "LATIN-1"}, {"LATIN2", "LATIN-2"},
    {"ISO8859-2", "LATIN-2"}, {"ISO-8859-2", "LATIN-2"}, {"LATIN-9", "LATIN-9"},  {"LATIN9", "LATIN-9"},
    {"ISO-8859-15", "LATIN-9"}, {"ISO8859-15", "LATIN-9"}, {"LATIN5", "LATIN-5"}, {"ISO-8859-9", "LATIN-5"},
    {"MAC", "CP10000"},       {"MACINTOSH", "CP10000"}, {"WINDOWS-1250", "CP1250"}, {"WINDOWS-1251", "CP1251"},
    {"WINDOWS-1252", "CP1252"}, {"KOI8", "KOI8-R"},     {"US-ASCII", "ASCII"},
};

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  return true;
}

const Charset* ByIdentifier(std::string_view name) {
  for (const Charset& charset : kCharsets)
    if (SameName(name, charset.chrsName)) return &charset;
  return nullptr;
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Judges by the lead byte alone, to tell how far to skip. A stray continuation byte counts as 1,
// so the result is at least one byte.
std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The length of the well-formed UTF-8 character at `i`; 0 when there is none
// (a stray byte, a cut sequence, an overlong form, a surrogate, past U+10FFFF).
std::size_t Utf8CharacterAt(std::string_view bytes, std::size_t i) {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t cp = 0;
  // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 only values past U+10FFFF,
  // so the ranges leave them out.
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, cp = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, cp = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, cp = lead & 0x07;
  else return 0;
  if (i + length > bytes.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(bytes[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    // For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (next & 0x3F);
  }
  // E0 80 80 gives 0, below 0x800, and is refused as overlong; F4 90 80 80 gives 0x110000 and is
  // too large. Two-byte forms need no such test, since a lead of 0xC2 already gives at least 0x80.
  if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return length;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";  // U+FEFF

std::string DecodeByConverter(std::string_view bytes, const Charset& from) {
  return ConvertCharset(Utf8Charset().iconvName, from.iconvName, bytes, [](std::string& out, std::string_view) {
    out.append(kReplacement);
    return std::size_t{1};
  });
}

// The 256 characters of a charset of one byte per character, as UTF-8: a
// text decodes by looking its bytes up, where a converter's call would cost
// more than the few bytes of a field or a line.
class ByteTable {
 public:
  // Null unless every byte decodes to one character of its own, and each
  // byte before a mark that may join the character before it, to the two
  // characters: a converter that joins a letter with its mark (CP1255's)
  // needs the whole text.
  static std::unique_ptr<const ByteTable> Read(const Charset& charset) {
    auto table = std::make_unique<ByteTable>();
    std::string pairs;
    for (int byte = 0; byte < 256; ++byte) {
      const std::string utf8 = DecodeByConverter(std::string(1, static_cast<char>(byte)), charset);
      if (utf8.empty() || utf8.size() > kMaxLength || Utf8CharacterAt(utf8, 0) != utf8.size()) return nullptr;
      std::copy(utf8.begin(), utf8.end(), table->utf8_[byte].begin());
      table->length_[byte] = static_cast<std::uint8_t>(utf8.size());
      if (!JoinsTheOneBefore(utf8)) continue;
      for (int first = 0; first < 256; ++first) pairs += {static_cast<char>(first), static_cast<char>(byte)};
    }
    if (DecodeByConverter(pairs, charset) != table->Decode(pairs)) return nullptr;
    return table;
  }

  std::string Decode(std::string_view bytes) const {
    std::string out(bytes.size() * kMaxLength, '\0');
    char* end = out.data();
    for (char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      std::memcpy(end, utf8_[byte].data(), kMaxLength);
      end += length_[byte];
    }
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
  }

 private:
  static constexpr std::size_t kMaxLength = 4;  // one character of UTF-8

  // A combining mark, or a character that composes with the one before it.
  static bool JoinsTheOneBefore(std::string_view character) {
    std::size_t i = 0;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(character.data()), i, character.size(), c);
    return c >= 0 && (u_getCombiningClass(c) != 0 || u_getIntPropertyValue(c, UCHAR_NFC_QUICK_CHECK) == UNORM_MAYBE);
  }
  std::array<std::array<char, kMaxLength>, 256> utf8_{};
  std::array<std::uint8_t, 256> length_{};
};

// Read at a charset's first use and kept for the run; null for one that
// needs its converter.
const ByteTable* ByteTableOf(const Charset& charset) {
  static std::map<const Charset*, std::unique_ptr<const ByteTable>> tables;
  auto found = tables.find(&charset);
  if (found == tables.end())
    found = tables.emplace(&charset, &charset == &Utf8Charset() ? nullptr : ByteTable::Read(charset)).first;
  return found->second.get();
}

// The Unicode case fold of a UTF-8 text.
std::string FoldByIcu(std::string_view utf8) {
  static const std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map = [] {
    UErrorCode error = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, void (*)(UCaseMap*)>(ucasemap_open("", U_FOLD_CASE_DEFAULT, &error),
                                                         &ucasemap_close);
  }();
  // A fold takes at most three times the bytes; ICU says so when it needs more.
  std::string out(utf8.size() * 3 + 4, '\0');
  UErrorCode error = U_ZERO_ERROR;
  auto fold = [&] {
    return ucasemap_utf8FoldCase(map.get(), out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                 static_cast<int32_t>(utf8.size()), &error);
  };
  int32_t length = fold();
  if (error == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(length));
    error = U_ZERO_ERROR;
    length = fold();
  }
  if (U_FAILURE(error)) return std::string(utf8);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// The folds of the characters of two UTF-8 bytes (U+0080 to U+07FF: the
// Latin letters of Europe, Greek, Cyrillic, Hebrew, Arabic), from ICU once.
// A fold is one character's after another, so that a text of these and
// ASCII folds by looking its characters up.
class TwoByteFolds {
 public:
  static const TwoByteFolds& Get() {
    static const TwoByteFolds folds;
    return folds;
  }

  // False when `utf8` holds anything else (a longer character, a byte of
  // no character) or a character whose fold the table lacks: ICU folds it then.
  bool Fold(std::string_view utf8, std::string& out) const {
    out.resize(utf8.size() * kMaxFold);
    char* end = out.data();
    for (std::size_t i = 0; i < utf8.size();) {
      const auto lead = static_cast<unsigned char>(utf8[i]);
      if (lead < 0x80) {
        *end++ = utf8[i++];
        continue;
      }
      if (lead < 0xC2 || lead > 0xDF || i + 1 == utf8.size() ||
          (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) != 0x80)
        return false;
      const Entry& entry = folds_[((lead & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F)];
      if (entry.length == 0) return false;
      std::memcpy(end, entry.utf8.data(), kMaxFold);
      end += entry.length;
      i += 2;
    }
    out.resize(static_cast<std::size_t>(end - out.data()));
    return true;
  }

 private:
  // The longest fold of such a character: three of two bytes (U+0390).
  static constexpr std::size_t kMaxFold = 6;
  struct Entry {
    std::array<char, kMaxFold> utf8{};
    std::uint8_t length = 0;
  };

  TwoByteFolds() {
    for (std::uint32_t c = 0x80; c < 0x800; ++c) {
      const char character[] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
      const std::string fold = FoldByIcu(std::string_view(character, 2));
      if (fold.empty() || fold.size() > kMaxFold) continue;  // left to ICU
      std::copy(fold.begin(), fold.end(), folds_[c].utf8.begin());
      folds_[c].length = static_cast<std::uint8_t>(fold.size());
    }
  }

  std::array<Entry, 0x800> folds_{};
};

}  // namespace

const Charset& Cp437Charset() { return kCharsets[0]; }
const Charset& Utf8Charset() { return kCharsets[1]; }
std::span<const Charset> KnownCharsets() { return kCharsets; }

// Identifiers come first, then aliases, then iconv names. "utf8" is no identifier, but its alias
// leads to the UTF-8 row.
const Charset* FindCharset(std::string_view name) {
  name = Trimmed(name);
  if (const Charset* charset = ByIdentifier(name)) return charset;
  for (const Alias& alias : kAliases)
    if (SameName(name, alias.name)) return ByIdentifier(alias.canonical);
  for (const Charset& charset : kCharsets)
    if (SameName(name, charset.iconvName)) return &charset;
  return nullptr;
}

const Charset* CharsetOfChrs(std::string_view value) {
  value = Trimmed(value);
  const std::size_t blank = value.find_first_of(" \t");
  if (blank != std::string_view::npos) {
    const std::string_view level = Trimmed(value.substr(blank));
    bool digits = !level.empty();
    for (char c : level) digits = digits && IsAsciiDigit(c);
    // "LATIN-1 2" is looked up as "LATIN-1". When anything but digits follows the first blank, the
    // whole value is taken as the name.
    if (digits) value = value.substr(0, blank);
  }
  return FindCharset(value);
}

const Charset* CharsetOfCodepage(std::string_view value) {
  value = Trimmed(value);
  if (value.empty()) return nullptr;
  for (char c : value)
    if (!IsAsciiDigit(c)) return FindCharset(value);
  // Digits alone are a code page number: "866" is looked up as "CP866".
  return FindCharset("CP" + std::string(value));
}

bool IsValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = Utf8CharacterAt(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::size_t Utf8SequenceLength(std::string_view bytes) { return bytes.empty() ? 0 : Utf8CharacterAt(bytes, 0); }

bool IsLetterCharacter(std::string_view character, const Charset& in) {
  const std::string utf8 = DecodeToUtf8(character, in);
  std::size_t i = 0;
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(utf8.data()), i, utf8.size(), c);
  return c >= 0 && i == utf8.size() && u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

std::string DecodeToUtf8(std::string_view bytes, const Charset& from) {
  if (IsAscii(bytes)) return std::string(bytes);
  if (&from == &Utf8Charset()) {
    // Every character that is well-formed is kept, every byte that is not is one U+FFFD.
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
      const std::size_t length = Utf8CharacterAt(bytes, i);
      if (length == 0) {
        out.append(kReplacement);
        ++i;
      } else {
        out.append(bytes.substr(i, length));
        i += length;
      }
    }
    return out;
  }
  if (const ByteTable* table = ByteTableOf(from)) return table->Decode(bytes);
  return DecodeByConverter(bytes, from);
}

bool IsSingleByteCharset(const Charset& charset) { return ByteTableOf(charset) != nullptr; }

// `lost` is set to true on a loss but not cleared otherwise, so the caller must start it at false.
// It may be null.
std::string EncodeFromUtf8(std::string_view utf8, const Charset& to, bool* lost) {
  if (IsAscii(utf8) || &to == &Utf8Charset()) return std::string(utf8);
  return ConvertCharset(to.iconvName, Utf8Charset().iconvName, utf8, [lost](std::string& out, std::string_view rest) {
    // The byte-order mark an editor puts before a UTF-8 file is no character of the text.
    if (rest.starts_with(kByteOrderMark)) return kByteOrderMark.size();
    out.push_back('?');
    if (lost) *lost = true;
    // Skips the whole character, so one of three bytes gives one question mark, not three.
    return Utf8SequenceLength(static_cast<unsigned char>(rest.front()));
  });
}

std::string Recode(std::string_view bytes, const Charset& from, const Charset& to, bool* lost) {
  // With equal sets the bytes come back as they are, malformed ones included.
  if (&from == &to || IsAscii(bytes)) return std::string(bytes);
  const std::string utf8 = DecodeToUtf8(bytes, from);
  // An undefined byte of the source is as lost as a character the target lacks.
  if (lost && utf8.find(kReplacement) != std::string::npos && &to != &Utf8Charset()) *lost = true;
  return EncodeFromUtf8(utf8, to, lost);
}

std::string FoldForComparison(std::string_view utf8) {
  std::string out;
  if (IsAscii(utf8)) out.assign(utf8);
  else if (!TwoByteFolds::Get().Fold(utf8, out)) out = FoldByIcu(utf8);
  for (char& c : out) c = UpperChar(c);
  return out;
}

const Charset& OperatorCharset(std::string_view bytes, const Charset& runDefault) {
  // A lone byte 0x81, a letter in CP437, is not valid UTF-8 and so selects the run's default. That
  // result is the caller's own object, which must outlive the reference.
  return IsAscii(bytes) || IsValidUtf8(bytes) ? Utf8Charset() : runDefault;
}

std::string_view WithoutByteOrderMark(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

std::string_view CutUtf8(std::string_view utf8, std::size_t max) {
  if (utf8.size() <= max) return utf8;
  // utf8[end] is the first byte to be dropped; while it is a continuation byte the cut moves back
  // to the start of that character. "aé" has three bytes: with max 2 the cut moves to 1 and leaves
  // "a". The result points into the input.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
  return utf8.substr(0, end);
}

std::string ShowableUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
      out.push_back('?');
      ++i;
    } else if (utf8.substr(i, kReplacement.size()) == kReplacement) {
      out.push_back('?');
      i += kReplacement.size();
    } else if (byte == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) {
      out.push_back('?');  // a C1 control
      i += 2;
    } else {
      // Copying single bytes is enough: continuation bytes lie in 0x80 to 0xBF, so no test above
      // can match in the middle of a character.
      out.push_back(utf8[i++]);
    }
  }
  return out;
}

}  // namespace ossmek
