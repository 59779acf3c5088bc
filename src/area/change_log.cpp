#include "area/change_log.h"

#include <string>

#include "area/run_state.h"
#include "area/text_utils.h"
#include "platform/console.h"

namespace ossmek {

void LogMessage(RunState& state, std::uint8_t level, std::string_view verb, const Text& tag, MessageArea& area,
                std::string_view detail) {
  if (state.LogLevel < level) return;
  const std::string text = std::string(verb) + " " + tag.str() + " #" + std::to_string(area.GetMsgNum()) + " from " +
                           area.GetFrom().str() + ": " + area.GetSubject().str() + std::string(detail);
  state.LogLine(' ', Text(WithoutControls(text)));
}

void LogChange(RunState& state, std::string_view text) {
  if (state.LogLevel < kLogChanges) return;
  state.LogLine(' ', Text(WithoutControls(text)));
}

}  // namespace ossmek
