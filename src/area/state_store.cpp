#include "area/state_store.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <tuple>

#include "area/text_utils.h"
#include "platform/path.h"

namespace ossmek {

namespace {

std::string FullPath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(path, error);
  return error ? path : full.lexically_normal().string();
}

}  // namespace

std::string AreaStateKey(const AreaEntry& entry) {
  const std::string written = entry.writtenPath.str();
  switch (entry.Storage()) {
    case kStorageHudson:
      // The board number, then the directory of the base its boards share.
      return "H:" + written.substr(0, 3) + ":" + FullPath(ResolvePath(written.size() > 3 ? written.substr(3) : "."));
    case kStorageSquish:
    case kStorageJam: {
      // The path names the base, not a file: its last part is matched
      // without regard to case, as the driver finds the files it names.
      std::filesystem::path base(FullPath(ResolvePath(written)));
      return std::string(entry.Storage() == kStorageJam ? "J:" : "S:") +
             (base.parent_path() / UpperText(Text(base.filename().string())).str()).string();
    }
    default:
      return "M:" + FullPath(ResolvePath(written));
  }
}

bool EarlierSightingElsewhere(const std::vector<KeySighting>& sightings, std::string_view area, std::int32_t number,
                              std::int64_t since) {
  const auto before = [](const KeySighting& a, const KeySighting& b) {
    return std::tie(a.time, a.order) < std::tie(b.time, b.order);
  };
  const KeySighting* own = nullptr;
  for (const KeySighting& s : sightings) {
    if (s.area != area || s.number != number) continue;
    if (s.ownCopy) return false;
    if (own == nullptr || before(s, *own)) own = &s;
  }
  for (const KeySighting& s : sightings) {
    if (s.ownCopy || s.time < since || (s.area == area && s.number == number)) continue;
    if (own == nullptr || before(s, *own)) return true;
  }
  return false;
}

std::int64_t StateClockSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace ossmek
