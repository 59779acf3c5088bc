#include "area/charset.h"

#include <gtest/gtest.h>
#include <unicode/ucasemap.h>

#include <memory>

#include <string>

#include "platform/charset_conversion.h"

namespace ossmek {
namespace {

const Charset& Named(const char* name) {
  const Charset* charset = FindCharset(name);
  EXPECT_NE(charset, nullptr) << name;
  return charset != nullptr ? *charset : Cp437Charset();
}

TEST(CharsetNames, ChrsValuesAliasesAndCodepages) {
  const struct {
    const char* value;
    const char* iconvName;  // null: unknown
  } chrs[] = {
      {"CP866 2", "CP866"},         {"cp866 2", "CP866"},        {"LATIN-1 2", "ISO-8859-1"},
      {"UTF-8 4", "UTF-8"},         {"IBMPC 2", "CP437"},        {"CP437 2", "CP437"},
      {"KOI8-R 2", "KOI8-R"},       {"CP850 2", "CP850"},        {"+7_FIDO 2", "CP866"},
      {"ALT 2", "CP866"},           {"MAC 2", "MACINTOSH"},      {"CP1251", "CP1251"},
      {"  LATIN-9 2  ", "ISO-8859-15"}, {"UTF-8", "UTF-8"},     {"FOO 2", nullptr},
      {"", nullptr},                {"2", nullptr},
  };
  for (const auto& c : chrs) {
    SCOPED_TRACE(c.value);
    const Charset* charset = CharsetOfChrs(c.value);
    if (c.iconvName == nullptr) {
      EXPECT_EQ(charset, nullptr);
    } else {
      ASSERT_NE(charset, nullptr);
      EXPECT_STREQ(charset->iconvName, c.iconvName);
    }
  }
  EXPECT_EQ(CharsetOfCodepage("866"), FindCharset("CP866"));
  EXPECT_EQ(CharsetOfCodepage(" 437 "), &Cp437Charset());
  EXPECT_EQ(CharsetOfCodepage("9999"), nullptr);
  // Configuration names: the same identifiers, the usual iconv names too.
  EXPECT_EQ(FindCharset("iso-8859-1"), FindCharset("LATIN-1"));
  EXPECT_EQ(FindCharset("windows-1251"), FindCharset("CP1251"));
  EXPECT_EQ(FindCharset("utf8"), &Utf8Charset());
  // What our CHRS lines say.
  EXPECT_STREQ(Named("IBMPC").chrsName, "CP437");
  EXPECT_STREQ(Named("ISO-8859-1").chrsName, "LATIN-1");
  EXPECT_EQ(Named("KOI8-R").level, 2);
  EXPECT_EQ(Utf8Charset().level, 4);
}

// The same words in the charsets mail is written in, and as UTF-8.
TEST(CharsetConversion, RealTextDecodesAndEncodesBack) {
  const struct {
    const char* charset;
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {"CP866", "\x8F\xE0\xA8\xA2\xA5\xE2, \xAC\xA8\xE0", "Привет, мир"},
      {"KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
      {"LATIN-1", "Gr\xFC\xDF" "e aus K\xF6ln", "Grüße aus Köln"},
      {"CP850", "Gr\x81\xE1" "e \x99" "l", "Grüße Öl"},
      {"CP437", "\xC9\xCD\xBB\xBA\xC8\xCD\xBC", "╔═╗║╚═╝"},
      {"CP437", "\xFE", "■"},
      {"UTF-8", "Emoji \xF0\x9F\x98\x80 \xF0\x9D\x84\x9E", "Emoji 😀 𝄞"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    const Charset& charset = Named(c.charset);
    EXPECT_EQ(DecodeToUtf8(c.bytes, charset), c.utf8);
    bool lost = false;
    EXPECT_EQ(EncodeFromUtf8(c.utf8, charset, &lost), c.bytes);
    EXPECT_FALSE(lost);
  }
  EXPECT_EQ(Recode("\x8F\xE0\xA8\xA2\xA5\xE2", Named("CP866"), Named("KOI8-R")), "\xF0\xD2\xC9\xD7\xC5\xD4");
}

TEST(CharsetConversion, WhatATargetCannotHoldBecomesAQuestionMark) {
  bool lost = false;
  EXPECT_EQ(EncodeFromUtf8("Привет 😀 ok", Named("CP866"), &lost), "\x8F\xE0\xA8\xA2\xA5\xE2 ? ok");
  EXPECT_TRUE(lost);
  lost = false;
  EXPECT_EQ(EncodeFromUtf8("Grüße Привет", Named("LATIN-1"), &lost), "Gr\xFC\xDF" "e ??????");
  EXPECT_TRUE(lost);
  lost = false;
  EXPECT_EQ(EncodeFromUtf8("plain", Named("CP866"), &lost), "plain");
  EXPECT_FALSE(lost);
  // A byte-order mark at the start of a UTF-8 file is dropped, not a "?".
  EXPECT_EQ(EncodeFromUtf8("\xEF\xBB\xBFПривет", Named("CP866"), &lost), "\x8F\xE0\xA8\xA2\xA5\xE2");
  EXPECT_FALSE(lost);
}

// A CHRS line that says UTF-8 over bytes that are not: every bad byte is
// one U+FFFD, the rest is kept, and nothing past the text is read.
TEST(CharsetConversion, BytesThatLieAboutTheirCharsetDecodeToReplacements) {
  EXPECT_EQ(DecodeToUtf8("\x8C\xA8\xE0 ok", Utf8Charset()), "\uFFFD\uFFFD\uFFFD ok");  // CP866 "Мир"
  // Some CP866 pairs happen to be UTF-8: those decode as what they spell.
  EXPECT_EQ(DecodeToUtf8("\x8F\xE0\xA8\xA2\xA5\xE2", Utf8Charset()), "\uFFFD\u0A22\uFFFD\uFFFD");
  EXPECT_EQ(DecodeToUtf8("abc\xE2\x82", Utf8Charset()), "abc\uFFFD\uFFFD");  // cut off at the end
  EXPECT_EQ(DecodeToUtf8("\xC0\xAF", Utf8Charset()), "\uFFFD\uFFFD");        // overlong
  EXPECT_EQ(DecodeToUtf8("\xF4\x90\x80\x80!", Utf8Charset()), "\uFFFD\uFFFD\uFFFD\uFFFD!");  // past U+10FFFF
  EXPECT_EQ(DecodeToUtf8("\xED\xA0\x80", Utf8Charset()), "\uFFFD\uFFFD\uFFFD");  // a surrogate
  EXPECT_EQ(DecodeToUtf8("a\x98z", Named("CP1251")), "a\uFFFDz");            // a byte CP1251 leaves out
  bool lost = false;
  EXPECT_EQ(Recode("a\x98z", Named("CP1251"), Named("CP866"), &lost), "a?z");
  EXPECT_TRUE(lost);
}

// What the converter makes of a whole text, each bad byte one U+FFFD.
std::string Converted(std::string_view bytes, const Charset& from) {
  return ConvertCharset("UTF-8", from.iconvName, bytes, [](std::string& out, std::string_view) {
    out.append("\uFFFD");
    return std::size_t{1};
  });
}

// Texts of a single-byte charset decode by a table of its bytes: each byte
// alone, every pair and a mixed text decode as the converter decodes them.
TEST(CharsetConversion, SingleByteCharsetsDecodeAsTheirConverter) {
  std::string allBytes, pairs;
  for (int first = 0; first < 256; ++first) {
    allBytes.push_back(static_cast<char>(first));
    for (int second = 0; second < 256; second += 7) pairs += {static_cast<char>(first), static_cast<char>(second)};
  }
  int tabled = 0;
  for (const Charset& charset : KnownCharsets()) {
    SCOPED_TRACE(charset.chrsName);
    if (!IsSingleByteCharset(charset)) continue;
    ++tabled;
    for (int byte = 0; byte < 256; ++byte) {
      const std::string one(1, static_cast<char>(byte));
      EXPECT_EQ(DecodeToUtf8(one, charset), Converted(one, charset)) << "byte " << byte;
    }
    // Long texts: a difference is shown by the byte tests above.
    EXPECT_TRUE(DecodeToUtf8(allBytes, charset) == Converted(allBytes, charset));
    EXPECT_TRUE(DecodeToUtf8(pairs, charset) == Converted(pairs, charset));
  }
  // The sets mail is written in: every one of them but UTF-8, and CP1255,
  // whose converter joins a Hebrew letter with its point into one character.
  for (const char* name : {"CP437", "CP850", "CP866", "KOI8-R", "KOI8-U", "LATIN-1", "LATIN-2", "LATIN-5", "LATIN-9",
                           "CP1250", "CP1251", "CP1252", "CP1254", "MACINTOSH", "ASCII"})
    EXPECT_TRUE(IsSingleByteCharset(Named(name))) << name;
  EXPECT_EQ(tabled, static_cast<int>(KnownCharsets().size()) - 2);
  EXPECT_FALSE(IsSingleByteCharset(Utf8Charset()));
  EXPECT_FALSE(IsSingleByteCharset(Named("CP1255")));
  EXPECT_EQ(DecodeToUtf8("\xE0\xC8", Named("CP1255")), "\uFB2F");  // alef with qamats
}

TEST(CharsetConversion, ValidUtf8) {
  EXPECT_TRUE(IsValidUtf8("plain"));
  EXPECT_TRUE(IsValidUtf8("Привет 😀"));
  EXPECT_FALSE(IsValidUtf8("\x8F\xE0\xA8"));
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));      // a surrogate
  EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(IsValidUtf8("\xE0\x80\xAF"));      // overlong
  EXPECT_EQ(&OperatorCharset("Привет", Cp437Charset()), &Utf8Charset());
  EXPECT_EQ(&OperatorCharset("\x8F\xE0\xA8\xA2\xA5\xE2", Named("CP866")), &Named("CP866"));
}

TEST(CharsetFolding, CaseFoldsCompareEqualAcrossScripts) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Привет", "ПРИВЕТ", true},   {"привет мир", "ПРИВЕТ МИР", true}, {"Straße", "STRASSE", true},
      {"ΣΊΣΥΦΟΣ", "σίσυφος", true}, {"Ärger", "äRGER", true},          {"Élan", "élan", true},
      {"SysOp", "sysop", true},     {"Привет", "Привед", false},        {"e", "é", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(FoldForComparison(c.a) == FoldForComparison(c.b), c.same);
  }
  // ASCII keeps the form the tests always had: upper case.
  EXPECT_EQ(FoldForComparison("SysOp 1:2/3"), "SYSOP 1:2/3");
}

// ICU's case fold of the whole text, with ASCII in upper case.
std::string IcuFold(std::string_view utf8) {
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &error), &ucasemap_close);
  std::string out(utf8.size() * 3 + 4, '\0');
  const int32_t length = ucasemap_utf8FoldCase(map.get(), out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                               static_cast<int32_t>(utf8.size()), &error);
  EXPECT_TRUE(U_SUCCESS(error));
  out.resize(static_cast<std::size_t>(length));
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Texts of characters below U+0800 fold by a table of their folds: each
// character alone and all of them in one text fold as ICU folds them, and
// texts with anything else are ICU's.
TEST(CharsetFolding, TheTableOfFoldsFoldsAsIcu) {
  std::string all = "Mixed ASCII, ";
  for (std::uint32_t c = 0x80; c < 0x800; ++c) {
    const std::string character = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    EXPECT_EQ(FoldForComparison(character), IcuFold(character)) << "U+" << std::hex << c;
    all += character + "x";
  }
  EXPECT_TRUE(FoldForComparison(all) == IcuFold(all));
  for (const char* text : {"Straße ΐ ŉ İ", "Привет \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3", "Gr\xC3\xBC\xC3", "\xC0\x80ok",
                           "\xC3\x28", "\xEF\xAC\x81 ligature"})
    EXPECT_EQ(FoldForComparison(text), IcuFold(text)) << text;
}

TEST(CharsetShowing, CutsFallBetweenCharacters) {
  EXPECT_EQ(CutUtf8("Привет", 5), "Пр");
  EXPECT_EQ(CutUtf8("Привет", 4), "Пр");
  EXPECT_EQ(CutUtf8("a😀", 4), "a");
  EXPECT_EQ(CutUtf8("abc", 255), "abc");
}

TEST(CharsetShowing, ControlsAndReplacementsBecomeQuestionMarks) {
  EXPECT_EQ(ShowableUtf8("a\x1B[2Jb\tc\x7F\u0085\uFFFDПривет"), "a?[2Jb\tc???Привет");
}

}  // namespace
}  // namespace ossmek
