#include "rules/rule_context.h"

#include <string>
#include <vector>

namespace ossmek {

namespace {

std::vector<CommandDef>& Table() {
  static std::vector<CommandDef> table;
  return table;
}

}  // namespace

void RegisterCommand(const CommandDef& def) {
  for (CommandDef& entry : Table()) {
    if (entry.word == def.word) {
      entry = def;
      return;
    }
  }
  Table().push_back(def);
}

const CommandDef* FindCommand(const Text& word) {
  for (const CommandDef& entry : Table())
    if (entry.word == word.view()) return &entry;
  return nullptr;
}

std::vector<std::string_view> CommandWords() {
  std::vector<std::string_view> words;
  for (const CommandDef& entry : Table()) words.push_back(entry.word);
  return words;
}

}  // namespace ossmek
