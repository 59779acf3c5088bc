// Text of a single-byte charset compared without decoding it. Each byte is
// replaced by the first byte of the charset whose character folds alike
// (FoldText), and a value is put into the same form once per test: a body's
// lines are then searched as they are, a byte a character.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "area/charset.h"

namespace ossmek {

class ByteFolding {
 public:
  // Made from the charset's decoding and FoldText at its first use; null
  // for a charset that is not one byte per character.
  static const ByteFolding* Of(const Charset& charset);

  // `bytes` with each byte replaced by its folded byte, into `out`.
  void Fold(std::string_view bytes, std::string& out) const;
  // What FoldText(DecodeToUtf8(bytes)) makes, from a table rather than a
  // call per text.
  std::string FoldedUtf8(std::string_view bytes) const;

  // `folded` (a FoldText value) as folded bytes, such that a text's folded
  // bytes contain or equal them exactly when its FoldText form contains or
  // equals `folded`. False when no bytes can stand for it: some character of
  // it is part of a byte's fold into several (the "SS" of "ß"), so that a
  // match need not start or end at a byte.
  bool FoldValue(std::string_view folded, std::string& out) const;

  // Made by Of, which keeps one per charset.
  explicit ByteFolding(const Charset& charset);

 private:
  std::uint8_t folded_[256];
  std::string foldedUtf8_[256];
  // The characters that folded bytes stand for, in order, with their byte.
  std::vector<std::pair<std::uint32_t, std::uint8_t>> byCharacter_;
  // The characters of the folds of bytes that fold into several, in order.
  std::vector<std::uint32_t> inLongerFolds_;
  // A byte no folded text holds: it stands for a character no byte folds to.
  int absent_ = -1;
};

}  // namespace ossmek
