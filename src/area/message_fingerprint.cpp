#include "area/message_fingerprint.h"

#include <functional>

namespace ossmek {

namespace {

constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr char kSoftReturn = static_cast<char>(141);
constexpr std::size_t kMaxPieces = std::size_t{1} << 20;

}  // namespace

void TextFingerprint::Add(char c) {
  if (c == kLineFeed || c == kSoftReturn || c == '\0') return;
  if (c == kCarriageReturn) {
    EndLine();
    return;
  }
  line_ += c;
}

void TextFingerprint::EndLine() {
  if (line_.empty()) {
    ++emptyLines_;
    return;
  }
  if (line_[0] != '\x01') {
    kept_.append(emptyLines_, kCarriageReturn);
    emptyLines_ = 0;
    kept_ += line_;
    kept_ += kCarriageReturn;
  }
  line_.clear();
}

Fingerprint TextFingerprint::Of(MessageArea& area) {
  EndLine();
  std::string whole = area.GetFrom().str();
  for (const Text& field : {area.GetTo(), area.GetSubject()}) {
    whole += '\0';
    whole += field.view();
  }
  whole += '\0';
  whole += kept_;
  return std::hash<std::string>{}(whole);
}

// Line by line, as the driver cuts its text (its control information
// included); a piece of a cut line keeps every byte, as a copy does.
Fingerprint FingerprintOfRead(MessageArea& area) {
  TextFingerprint text;
  area.RewindText();
  // Bounded: a damaged text never holds the run.
  for (std::size_t pieces = 0; pieces < kMaxPieces; ++pieces) {
    area.SetLineWrapped(false);
    const Text piece = area.ReadLine(Text::kMax);
    text.Add(piece.view());
    if (area.TextEnd()) break;
    if (!area.LineWrapped()) text.Add(kCarriageReturn);
  }
  area.RewindText();
  return text.Of(area);
}

}  // namespace ossmek
