/*
 * Parses area lines into entries of state.Areas, finds them again by tag, and opens, creates and
 * closes message bases through a factory per storage type. A keyword function passes its line to
 * AddAreaLine; later AreaSpecOf turns the entry of a tag into a spec, and NewMessageArea makes the
 * object that the open functions work on. The factory table is shared by the whole process, so a
 * driver must be registered before a spec of its type can be opened.
 */
#include "area/area_table.h"

#include <array>
#include <string_view>

#include "area/run_charsets.h"
#include "area/run_state.h"
#include "area/text_utils.h"
#include "platform/errors.h"

namespace ossmek {

namespace {

constexpr std::string_view kCharsetWord = "CHARSET=";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits on spaces and tabs.
std::vector<Text> Words(const Text& text) {
  std::vector<Text> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    // Blanks at the end of the text stop here; without this an empty last word would be added.
    if (i >= text.size()) break;
    std::size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    words.push_back(text.substr(start, i - start));
  }
  return words;
}

// Every storage type with its name and the switch words that select it
// (the first is the one a report suggests).
struct StorageEntry {
  StorageType storage;
  std::string_view name;
  std::string_view switches[2];
};

// The number of rows also sizes the factory table, which is indexed by storage value, so each
// value must stay below that number.
constexpr StorageEntry kStorages[] = {
    {kStorageMsg, "*.msg", {"-F", {}}},
    {kStorageSquish, "Squish", {"-$", {}}},
    {kStorageHudson, "Hudson", {"-H", "-#"}},
    {kStorageJam, "Jam", {"-J", "-!"}},
};

const StorageEntry& EntryOf(std::uint8_t storage) {
  for (const StorageEntry& entry : kStorages)
    if (entry.storage == storage) return entry;
  return kStorages[0];
}

// The storage type a switch word selects, or -1 for a word that is not one.
int StorageOfSwitch(const Text& word) {
  // The comparison is exact, so the caller upper-cases the word first: "-h" selects Hudson only as
  // "-H".
  for (const StorageEntry& entry : kStorages)
    for (std::string_view name : entry.switches)
      if (!name.empty() && word == name) return entry.storage;
  return -1;
}

// "NAME=n" (the word upper-cased) with n a number of 0 to 65535; false for any other word.
bool LimitSwitch(const Text& word, std::string_view name, std::uint16_t& value) {
  std::string_view w = word.view();
  // At least one digit must follow the equals sign, so "MAXMSGS=" is refused.
  if (w.size() <= name.size() + 1 || !w.starts_with(name) || w[name.size()] != '=') return false;
  std::string_view digits = w.substr(name.size() + 1);
  std::uint32_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after every digit, so n is at most 655359 here and cannot wrap: "65536" is refused
    // at its last digit.
    if (n > 0xFFFF) return false;
  }
  // Written only on success: a refused word leaves an earlier limit as it was.
  value = static_cast<std::uint16_t>(n);
  return true;
}

std::array<AreaFactory, std::size(kStorages)>& Factories() {
  // Built at the first call, so a driver may register during static initialization; slots start
  // out null.
  static std::array<AreaFactory, std::size(kStorages)> factories{};
  return factories;
}

}  // namespace

void AddAreaLine(RunState& state, const Text& argument, std::uint8_t kind) {
  AreaEntry entry;
  entry.flags = kind & 0x0C;
  std::vector<Text> words = Words(argument);
  if (words.size() > 0) entry.tag = UpperText(words[0]);
  if (words.size() > 1) {
    entry.writtenPath = words[1];
    entry.path = UpperText(words[1]);
  }
  for (std::size_t i = 2; i < words.size(); ++i) {
    const Text word = UpperText(words[i]);
    if (word.starts_with(kCharsetWord)) {
      entry.charset = ConfiguredCharset(state, word.view().substr(kCharsetWord.size()));
      continue;
    }
    int storage = StorageOfSwitch(word);
    // Replaces the storage bits and keeps the kind, so the last switch wins: an echo area (12)
    // becomes 13 with "-$", then 15 with a later "-J".
    if (storage >= 0) entry.flags = static_cast<std::uint8_t>((entry.flags & 0x0C) | storage);
    LimitSwitch(word, "MAXMSGS", entry.limits.maxMsgs) || LimitSwitch(word, "KEEPDAYS", entry.limits.keepDays);
  }
  // An area line wins over the tosser's configuration, wherever it stands.
  std::erase_if(state.Areas, [&](const AreaEntry& old) { return old.fromAreaFile && old.tag == entry.tag; });
  state.Areas.push_back(entry);
}

void NetAreaKeyword(RunState& state, const Text& argument) { AddAreaLine(state, argument, kKindNet); }
void EchoAreaKeyword(RunState& state, const Text& argument) { AddAreaLine(state, argument, kKindEcho); }
void DupeAreaKeyword(RunState& state, const Text& argument) { AddAreaLine(state, argument, kKindDupe); }
void BadAreaKeyword(RunState& state, const Text& argument) { AddAreaLine(state, argument, kKindBad); }

// The reference points into state.Areas, so adding another area line may invalidate it.
const AreaEntry& FindArea(const RunState& state, const Text& tag) {
  Text wanted = UpperText(tag);
  for (auto it = state.Areas.rbegin(); it != state.Areas.rend(); ++it) {
    if (it->tag == wanted) return *it;
  }
  throw FatalError(("Unknown area tag - " + wanted).view());
}

std::string_view StorageName(std::uint8_t storage) { return EntryOf(storage).name; }
std::string_view StorageSwitch(std::uint8_t storage) {
  return storage == kStorageMsg ? std::string_view() : EntryOf(storage).switches[0];
}

AreaSpec AreaSpecOf(const RunState& state, const Text& tag) {
  const AreaEntry& entry = FindArea(state, tag);
  // The written case: lookups on disk ignore case anyway.
  return AreaSpec{static_cast<StorageType>(entry.Storage()), entry.writtenPath};
}

std::uint8_t AreaKindOf(const RunState& state, const Text& tag) { return FindArea(state, tag).Kind(); }

void RegisterAreaFactory(StorageType storage, AreaFactory factory) {
  // A second registration for the same type replaces the first.
  if (storage < Factories().size()) Factories()[storage] = factory;
}

std::unique_ptr<MessageArea> NewMessageArea(const AreaSpec& spec, RunBases& bases) {
  AreaFactory factory = spec.storage < Factories().size() ? Factories()[spec.storage] : nullptr;
  if (factory == nullptr) return nullptr;
  std::unique_ptr<MessageArea> area = factory(bases);
  // The whole path: a cut Linux path could name another base.
  if (area) area->SetPath(spec.path);
  return area;
}

std::unique_ptr<MessageArea> OpenAreaSpec(const AreaSpec& spec, RunBases& bases) {
  std::unique_ptr<MessageArea> area = NewMessageArea(spec, bases);
  if (!area) return nullptr;
  // Leaves `area` null, which is how the caller learns of the failure.
  if (area->OpenArea() != 0) DisposeArea(area);
  return area;
}

// False does not mean that `area` is null: after a failed create and a successful open it holds
// the open base.
bool OpenOrCreateAreaSpec(const AreaSpec& spec, RunBases& bases, std::unique_ptr<MessageArea>& area,
                          NewBaseLimits limits) {
  std::unique_ptr<MessageArea> created = NewMessageArea(spec, bases);
  // The caller's old object is released before the new base is checked, created or opened, and
  // even when no driver exists.
  area.reset();
  if (!created) return false;
  bool ok = true;
  // A failed create is reported even when the open below works.
  if (!created->AreaExists() && created->CreateArea(limits.maxMsgs, limits.keepDays) != 0) ok = false;
  if (created->OpenArea() != 0) {
    DisposeArea(created);
    return false;
  }
  area = std::move(created);
  return ok;
}

// The object is destroyed even when closing fails, so `area` is null afterwards and the close
// cannot be retried; a null `area` answers false.
bool CloseAreaSpec(std::unique_ptr<MessageArea>& area) {
  if (!area) return false;
  std::int16_t result = area->CloseArea();
  DisposeArea(area);
  return result == 0;
}

void DisposeArea(std::unique_ptr<MessageArea>& area) { area.reset(); }

}  // namespace ossmek
