#include "rules/byte_folding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "area/charset.h"
#include "rules/text_match.h"

namespace ossmek {
namespace {

// Values a script tests with: words of several scripts, and characters that
// fold into several (sharp s, the Turkish dotted I, ligatures, ŉ) or that
// other characters fold into (s, i, f, μ, σ), so that some must be left to
// FoldText in some charsets.
const char* const kValues[] = {
    "привет", "ПРИВЕТ", "Grüße", "STRASSE", "ss", "ß", "s", "İstanbul", "i", "I", "ı", "ﬁ", "fi", "f", "ŉ",
    "ʼn", "µ", "μ", "Ω", "\u2126", "\u212A", "k", "é", "ΣΊΣΥΦΟΣ", "ς", "σ", "\uFFFD", "a line", "?", "",
};

std::string Reference(std::string_view line, const Charset& charset) { return FoldText(DecodeToUtf8(line, charset)); }

// Lines to search: each byte alone, all of them in one line, and each value
// written in the charset within other text.
std::vector<std::string> Lines(const Charset& charset) {
  std::vector<std::string> lines;
  std::string all;
  for (int byte = 0; byte < 256; ++byte) {
    lines.emplace_back(1, static_cast<char>(byte));
    all.push_back(static_cast<char>(byte));
  }
  lines.push_back(all);
  for (const char* value : kValues) {
    bool lost = false;
    const std::string written = EncodeFromUtf8(value, charset, &lost);
    if (lost) continue;
    lines.push_back(written);
    lines.push_back("Re: " + written + "!");
  }
  return lines;
}

// Over every byte of every single-byte charset: folded bytes find and equal
// what FoldText of the decoded line finds and equals, and the table's UTF-8
// fold is FoldText's.
TEST(ByteFolding, FoldedBytesCompareAsFoldTextDoes) {
  for (const Charset& charset : KnownCharsets()) {
    SCOPED_TRACE(charset.chrsName);
    const ByteFolding* folding = ByteFolding::Of(charset);
    ASSERT_EQ(folding != nullptr, IsSingleByteCharset(charset));
    if (folding == nullptr) continue;
    const std::vector<std::string> lines = Lines(charset);
    std::vector<std::string> references, foldedLines(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      references.push_back(Reference(lines[i], charset));
      EXPECT_EQ(folding->FoldedUtf8(lines[i]), references[i]) << "line " << i;
      folding->Fold(lines[i], foldedLines[i]);
    }
    std::vector<std::string> values(std::begin(kValues), std::end(kValues));
    for (int byte = 0; byte < 256; ++byte) values.push_back(DecodeToUtf8(std::string(1, static_cast<char>(byte)), charset));
    for (const std::string& value : values) {
      const std::string folded = FoldText(value);
      std::string bytes;
      if (!folding->FoldValue(folded, bytes)) continue;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(!bytes.empty() && foldedLines[i].find(bytes) != std::string::npos,
                  ContainsFolded(references[i], folded))
            << "value " << value << ", line " << i;
        EXPECT_EQ(foldedLines[i] == bytes, EqualsFolded(references[i], folded)) << "value " << value << ", line " << i;
      }
    }
  }
}

// Which values the bytes can stand for: a character that is part of a
// byte's fold into several leaves the test to FoldText.
TEST(ByteFolding, ValuesThatMatchPartOfAByteAreLeftToFoldText) {
  const struct {
    const char* charset;
    const char* value;
    bool byBytes;
  } cases[] = {
      {"CP866", "привет", true},    {"KOI8-R", "ПРИВЕТ", true},  {"CP1251", "Привет, мир", true},
      {"CP437", "привет", true},    // no byte is Cyrillic: the value is never found
      {"CP437", "strasse", false},  {"CP437", "grüße", false},   {"CP866", "strasse", true},
      {"CP1252", "Köln", true},     {"LATIN-5", "istanbul", false}, {"LATIN-5", "Ankara", true},
      {"CP1254", "ı", true},        {"MACINTOSH", "fish", false}, {"CP866", "fish", true},
      {"LATIN-1", "µ", true},       {"LATIN-1", "ss", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.charset) + " " + c.value);
    const Charset* charset = FindCharset(c.charset);
    ASSERT_NE(charset, nullptr);
    const ByteFolding* folding = ByteFolding::Of(*charset);
    ASSERT_NE(folding, nullptr);
    std::string bytes;
    EXPECT_EQ(folding->FoldValue(FoldText(c.value), bytes), c.byBytes);
  }
  EXPECT_EQ(ByteFolding::Of(Utf8Charset()), nullptr);
}

}  // namespace
}  // namespace ossmek
