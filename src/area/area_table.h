// The table of configured areas, and opening and closing them through the
// driver registered for each storage type.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "area/area_entry.h"
#include "area/message_area.h"
#include "area/text.h"

namespace ossmek {

struct RunBases;
struct RunState;

// The storage type's name in the scan's line ("Squish").
std::string_view StorageName(std::uint8_t storage);
// The area line switch that selects the storage type (empty for *.MSG, which needs none).
std::string_view StorageSwitch(std::uint8_t storage);

void AddAreaLine(RunState& state, const Text& argument, std::uint8_t kind);
// The four configuration keywords.
void NetAreaKeyword(RunState& state, const Text& argument);
void EchoAreaKeyword(RunState& state, const Text& argument);
void DupeAreaKeyword(RunState& state, const Text& argument);
void BadAreaKeyword(RunState& state, const Text& argument);

const AreaEntry& FindArea(const RunState& state, const Text& tag);  // FatalError when unknown
AreaSpec AreaSpecOf(const RunState& state, const Text& tag);  // FatalError when unknown
std::uint8_t AreaKindOf(const RunState& state, const Text& tag);

// Drivers register a factory for their storage type at start-up. Every area
// object is made for one run's bases.
using AreaFactory = std::unique_ptr<MessageArea> (*)(RunBases& bases);
void RegisterAreaFactory(StorageType storage, AreaFactory factory);

// Null when no driver is registered.
std::unique_ptr<MessageArea> NewMessageArea(const AreaSpec& spec, RunBases& bases);
std::unique_ptr<MessageArea> OpenAreaSpec(const AreaSpec& spec, RunBases& bases);  // null on failure
// Creates the base first when it does not exist. `area` is set when the open
// succeeded; the result is false when creating or opening failed.
[[nodiscard]] bool OpenOrCreateAreaSpec(const AreaSpec& spec, RunBases& bases, std::unique_ptr<MessageArea>& area,
                                        NewBaseLimits limits = {});
[[nodiscard]] bool CloseAreaSpec(std::unique_ptr<MessageArea>& area);
void DisposeArea(std::unique_ptr<MessageArea>& area);

}  // namespace ossmek
