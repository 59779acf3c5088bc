#include "area/state_store.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/path.h"

namespace ossmek {

std::string AreaStateKey(const AreaEntry& entry) {
  static constexpr char kLetters[] = {'M', 'S', 'H', 'J'};
  std::string path = ResolvePath(entry.writtenPath.view());
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(path, error);
  if (!error) path = full.lexically_normal().string();
  return std::string(1, kLetters[entry.Storage() & 3]) + ":" + path;
}

std::int64_t StateClockSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace ossmek
