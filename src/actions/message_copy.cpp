#include "actions/message_copy.h"

#include <string>
#include <string_view>

#include "actions/text_lines.h"
#include "area/area_table.h"
#include "platform/dos_error.h"
#include "platform/errors.h"
#include "rules/expander.h"

namespace ossmek {

namespace {

constexpr std::size_t kPendingMax = 250;
constexpr std::string_view kIncludePrefix = "@INCLUDE[";

Text Capped(const Text& line, std::size_t from) { return line.substr(from, kPendingMax); }

bool IsTearLine(const Text& line) { return line == "---" || line.starts_with("--- "); }
bool IsOriginLine(const Text& line) { return line.starts_with(" * Origin:"); }
bool IsSeenByLine(const Text& line) { return line.starts_with("SEEN-BY: "); }

// Length of the PATH prefix ("PATH: " or ^A "PATH: "), 0 when there is none.
std::size_t PathPrefixLength(const Text& line) {
  if (line.starts_with("PATH: ")) return 6;
  if (line.starts_with("\x01" "PATH: ")) return 7;
  return 0;
}

// An include line must be the operator's: "@INCLUDE[" that came out of a
// message field (a subject of "@INCLUDE[x]") would let a sender pick a file.
bool IsWrittenInclude(const Text& raw) { return raw.find("@@INCLUDE[") != Text::npos; }

void Flush(MessageArea& target, CopyState& state) {
  if (!state.PendingTear.empty()) target.WriteLine("-!- " + state.PendingTear);
  if (!state.PendingOrigin.empty()) target.WriteLine(" @ Origin: " + state.PendingOrigin);
  while (!state.SeenByLines.empty()) {
    target.WriteLine("SEEN+BY: " + state.SeenByLines.back());
    state.SeenByLines.pop_back();
  }
  while (!state.PathLines.empty()) {
    target.WriteLine("P@TH: " + state.PathLines.front());
    state.PathLines.pop_front();
  }
}

}  // namespace

void CopyLine(MessageArea& target, const Text& line, bool wrapped, CopyState& state) {
  if (IsTearLine(line)) {
    Flush(target, state);
    state.PendingOrigin.clear();
    state.PendingTear = Capped(line, 4);
    return;
  }
  if (IsOriginLine(line)) {
    if (!state.PendingOrigin.empty()) {
      Flush(target, state);
      state.PendingTear.clear();
    }
    Text origin = Capped(line, 10);
    if (!origin.empty() && origin[0] == ' ') origin.erase(0, 1);
    state.PendingOrigin = origin;
    return;
  }
  if (!state.PendingOrigin.empty()) {
    if (IsSeenByLine(line)) {
      state.SeenByLines.push_back(Capped(line, 9));
      return;
    }
    if (std::size_t prefix = PathPrefixLength(line); prefix != 0) {
      state.PathLines.push_back(Capped(line, prefix));
      return;
    }
  }
  Flush(target, state);
  state.PendingTear.clear();
  state.PendingOrigin.clear();
  if (wrapped) {
    target.WriteText(line);
  } else {
    target.WriteLine(line);
  }
}

void CopyTextFile(RunState& run, MessageArea* source, const Text& tag, const Text& name,
                  MessageArea& target, CopyState& state) {
  TextLines file(&run);
  CheckIo(file.Open(name), name.view());
  Text raw;
  while (file.Next(raw)) {
    Text line = Expand(run, raw, tag, source);
    if (!line.starts_with(kIncludePrefix) || !IsWrittenInclude(raw)) {
      CopyLine(target, line, false, state);
      continue;
    }
    // The name is a file name: expand it again so that what the source
    // message contributes cannot reach outside the operator's directories.
    Text include = ExpandFileName(run, raw, tag, source).substr(kIncludePrefix.size(), kPendingMax);
    if (include.empty() || include.back() != ']') throw FatalError("Expected \"]\" during expansion");
    include.pop_back();
    IncludeFile(run, source, tag, include, target, state);
  }
  CheckIo(file.Close(), name.view());
}

void IncludeFile(RunState& run, MessageArea* source, const Text& tag, const Text& name,
                 MessageArea& target, CopyState& state) {
  TextLines file(&run);
  if (int code = file.Open(name); code != 0) {
    if (code == kDosFileNotFound) throw FatalError("Expanded File not found (" + name.str() + ")");
    throw FatalError("Unable to open file " + name.str());
  }
  Text raw;
  while (file.Next(raw)) CopyLine(target, Expand(run, raw, tag, source), false, state);
  CheckIo(file.Close(), name.view());
}

void WriteClosingLines(RunState& run, MessageArea& target, const Text& areaTag,
                       const FtnAddress& originAddress, CopyState& state) {
  if (!state.PendingTear.empty()) {
    target.WriteLine("--- " + state.PendingTear);
  } else if (run.AddTear) {
    target.WriteLine("--- " + run.TearLine);
  }
  if (!state.PendingOrigin.empty()) {
    target.WriteLine(" * Origin: " + state.PendingOrigin);
  } else if (AreaIsEcho(run, areaTag)) {
    target.WriteLine(" * Origin: " + run.OriginText + " (" + FormatAddress(originAddress) + ")");
  }
  state.SeenByLines.clear();
  state.PathLines.clear();
}

}  // namespace ossmek
