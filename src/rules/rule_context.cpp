#include "rules/rule_context.h"

#include <string>
#include <utility>
#include <vector>

namespace ossmek {

namespace {

using CommandTable = std::vector<std::pair<std::string, CommandHandler>>;

CommandTable& Table() {
  static CommandTable table;
  return table;
}

}  // namespace

void RegisterCommand(std::string_view word, CommandHandler handler) {
  for (auto& entry : Table()) {
    if (entry.first == word) {
      entry.second = handler;
      return;
    }
  }
  Table().emplace_back(std::string(word), handler);
}

CommandHandler FindCommand(const Text& word) {
  for (const auto& entry : Table())
    if (entry.first == word.view()) return entry.second;
  return nullptr;
}

std::vector<std::string_view> CommandWords() {
  std::vector<std::string_view> words;
  for (const auto& entry : Table()) words.push_back(entry.first);
  return words;
}

}  // namespace ossmek
