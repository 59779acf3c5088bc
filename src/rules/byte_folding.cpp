#include "rules/byte_folding.h"

#include <algorithm>
#include <map>
#include <memory>

#include "rules/text_match.h"

namespace ossmek {

namespace {

// One UTF-8 character as a number: its bytes, which its first byte counts.
std::uint32_t CharacterKey(std::string_view character) {
  std::uint32_t key = 0;
  for (char c : character) key = (key << 8) | static_cast<unsigned char>(c);
  return key;
}

// The characters of a UTF-8 text; empty when it is not well formed.
std::vector<std::uint32_t> CharacterKeys(std::string_view utf8) {
  std::vector<std::uint32_t> keys;
  while (!utf8.empty()) {
    const std::size_t length = Utf8SequenceLength(utf8);
    if (length == 0) return {};
    keys.push_back(CharacterKey(utf8.substr(0, length)));
    utf8.remove_prefix(length);
  }
  return keys;
}

}  // namespace

ByteFolding::ByteFolding(const Charset& charset) {
  // FoldText is one character's fold after another, so that a byte's fold
  // is the same wherever the byte stands.
  std::map<std::uint32_t, std::uint8_t> firstByte;
  for (int byte = 0; byte < 256; ++byte) {
    foldedUtf8_[byte] = FoldText(DecodeToUtf8(std::string(1, static_cast<char>(byte)), charset));
    const std::vector<std::uint32_t> characters = CharacterKeys(foldedUtf8_[byte]);
    if (characters.size() == 1) {
      folded_[byte] = firstByte.emplace(characters[0], static_cast<std::uint8_t>(byte)).first->second;
    } else {
      // No value's byte stands for it: a value that could match part of it is left to FoldText.
      folded_[byte] = static_cast<std::uint8_t>(byte);
      inLongerFolds_.insert(inLongerFolds_.end(), characters.begin(), characters.end());
    }
  }
  byCharacter_.assign(firstByte.begin(), firstByte.end());
  std::sort(inLongerFolds_.begin(), inLongerFolds_.end());
  bool held[256] = {};
  for (std::uint8_t byte : folded_) held[byte] = true;
  absent_ = static_cast<int>(std::find(std::begin(held), std::end(held), false) - std::begin(held));
  if (absent_ == 256) absent_ = -1;
}

const ByteFolding* ByteFolding::Of(const Charset& charset) {
  // Kept for the run: the tables are the system's and do not change.
  static std::map<const Charset*, std::unique_ptr<const ByteFolding>> kept;
  auto found = kept.find(&charset);
  if (found == kept.end())
    found = kept.emplace(&charset, IsSingleByteCharset(charset) ? std::make_unique<ByteFolding>(charset) : nullptr)
                .first;
  return found->second.get();
}

void ByteFolding::Fold(std::string_view bytes, std::string& out) const {
  out.resize(bytes.size());
  char* to = out.data();
  for (char c : bytes) *to++ = static_cast<char>(folded_[static_cast<unsigned char>(c)]);
}

std::string ByteFolding::FoldedUtf8(std::string_view bytes) const {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) out.append(foldedUtf8_[static_cast<unsigned char>(c)]);
  return out;
}

bool ByteFolding::FoldValue(std::string_view folded, std::string& out) const {
  out.clear();
  while (!folded.empty()) {
    const std::size_t length = Utf8SequenceLength(folded);
    if (length == 0) return false;
    const std::uint32_t key = CharacterKey(folded.substr(0, length));
    folded.remove_prefix(length);
    if (std::binary_search(inLongerFolds_.begin(), inLongerFolds_.end(), key)) return false;
    auto found = std::lower_bound(byCharacter_.begin(), byCharacter_.end(), key,
                                  [](const auto& entry, std::uint32_t k) { return entry.first < k; });
    if (found != byCharacter_.end() && found->first == key) out.push_back(static_cast<char>(found->second));
    else if (absent_ >= 0) out.push_back(static_cast<char>(absent_));
    else return false;
  }
  return true;
}

}  // namespace ossmek
