/*
 * Keeps command definitions in one list, searched from the front, with at most one entry for each
 * word.
 */
#include "rules/rule_context.h"

#include <string>
#include <vector>

namespace ossmek {

void CommandTable::Register(const CommandDef& def) {
  for (CommandDef& entry : defs_) {
    if (entry.word == def.word) {
      // Registering a word again replaces its definition in place, so its position in Words stays.
      entry = def;
      return;
    }
  }
  defs_.push_back(def);
}

const CommandDef* CommandTable::Find(const Text& word) const {
  for (const CommandDef& entry : defs_)
    if (entry.word == word.view()) return &entry;
  return nullptr;
}

std::vector<std::string_view> CommandTable::Words() const {
  std::vector<std::string_view> words;
  for (const CommandDef& entry : defs_) words.push_back(entry.word);
  return words;
}

}  // namespace ossmek
