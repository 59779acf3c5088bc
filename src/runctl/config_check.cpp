#include "runctl/config_check.h"

#include <functional>
#include <memory>
#include <string>

#include "area/area_table.h"
#include "runctl/area_diagnosis.h"
#include "area/source_place.h"
#include "area/text_utils.h"
#include "area/warnings.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/system_error.h"
#include "rules/interpreter.h"
#include "runctl/config_reader.h"
#include "runctl/failure_report.h"

namespace ossmek {

namespace {

// The message a check reads the rules against: every field empty, no flag
// set, no text. Nothing is ever stored through it.
class BlankMessage final : public MessageArea {
 public:
  void SetPath(const Text&) override {}
  std::int16_t OpenArea() override { return 0; }
  std::int16_t CloseArea() override { return 0; }
  std::int16_t CreateArea(std::uint16_t, std::uint16_t) override { return 0; }
  void SetDest(const FtnAddress&) override {}
  void SetOrig(const FtnAddress&) override {}
  void SetFrom(const Text&) override {}
  void SetTo(const Text&) override {}
  void SetSubject(const Text&) override {}
  void SetReplyTo(std::int32_t) override {}
  void SetNextReply(std::int32_t) override {}
  void SetDate(const Text&) override {}
  void SetTime(const Text&) override {}
  void SetLocal(bool) override {}
  void SetReceived(bool) override {}
  void SetPrivate(bool) override {}
  void SetCrash(bool) override {}
  void SetKillSent(bool) override {}
  void SetSent(bool) override {}
  void SetFileAttach(bool) override {}
  void SetReturnReceiptRequest(bool) override {}
  void SetAuditRequest(bool) override {}
  void SetIsReturnReceipt(bool) override {}
  void SetFileRequest(bool) override {}
  void WriteText(const Text&) override {}
  void WriteChar(char) override {}
  void WriteLine(const Text&) override {}
  std::int16_t SaveNew() override { return 1; }
  char ReadChar() override { return 0; }
  bool TextEnd() override { return true; }
  Text ReadLine(std::uint16_t) override { return Text(); }
  Text GetFrom() override { return Text(); }
  Text GetTo() override { return Text(); }
  Text GetSubject() override { return Text(); }
  Text GetDate() override { return Text(); }
  Text GetTime() override { return Text(); }
  std::int32_t GetReplyTo() override { return 0; }
  std::int32_t GetNextReply() override { return 0; }
  std::int32_t GetMsgNum() override { return 0; }
  FtnAddress GetOrig() override { return FtnAddress(); }
  FtnAddress GetDest() override { return FtnAddress(); }
  bool IsLocal() override { return false; }
  bool IsCrash() override { return false; }
  bool IsKillSent() override { return false; }
  bool IsSent() override { return false; }
  bool IsFileAttach() override { return false; }
  bool IsReturnReceiptRequest() override { return false; }
  bool IsAuditRequest() override { return false; }
  bool IsReturnReceipt() override { return false; }
  bool IsFileRequest() override { return false; }
  bool IsReceived() override { return false; }
  bool IsPrivate() override { return false; }
  bool IsDeleted() override { return false; }
  bool IsEchoed() override { return false; }
  std::int32_t GetPosition() override { return 0; }
  void SetPosition(std::int32_t) override {}
  void ReadMessage() override {}
  void RewindText() override {}
  void NewMessage() override {}
  void SeekFrom(std::int32_t) override {}
  void SeekNext() override {}
  void SeekPrev() override {}
  bool Found() override { return false; }
  void PersonalFirst(const Text&, const Text&) override {}
  void PersonalNext() override {}
  bool PersonalFound() override { return false; }
  std::int32_t HighestMsgNum() override { return 0; }
  void SetAreaKind(MailKind) override {}
  std::uint8_t GetBoard() override { return 0; }
  std::int16_t UpdateMessage() override { return 1; }
  std::int16_t DeleteMessage() override { return 1; }
  std::int32_t MessageCount() override { return 0; }
  std::int32_t GetLastRead(std::int32_t) override { return 0; }
  void SetLastRead(std::int32_t, std::int32_t) override {}
  std::int32_t GetTextPos() override { return 0; }
  void SetTextPos(std::int32_t) override {}
};

// Runs one step of the check; an error that would end a run is reported as
// a problem at the place where it happened, and the check goes on.
void AsProblem(RunState& state, const std::function<void()>& step) {
  const std::size_t depth = state.Places.size();
  try {
    step();
  } catch (const FatalError& error) {
    ReportProblem(state, error.text());
  } catch (const RunError& failure) {
    std::string text = RunErrorText(failure.code()).str();
    if (!failure.file().empty()) {
      text += ": " + failure.file();
      if (state.FailureReason.empty()) state.FailureReason = FileFailureReason(failure.file(), failure.code());
    }
    ReportProblem(state, text);
  }
  TrimPlaces(state, depth);
  state.ScriptLineNumber = 0;
  state.StopRequested = false;
}

// Reads the loaded rules text through once, against `tag` and a blank message.
void CheckLoadedRules(RunState& state, const Text& tag) {
  if (!state.RulesLoaded || state.RulesChecked) return;
  state.RulesChecked = true;
  AsProblem(state, [&] {
    PlaceScope place(state, state.RulesFileName, true);
    BlankMessage message;
    CheckRules(state, &message, tag, state.RulesText);
  });
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == 0x08; }

// A keyword behind a tab reads as a comment: the line looks like work and
// does nothing ("<tab>SCAN NETMAIL" scans nothing).
void WarnIndentedKeyword(RunState& state, std::string_view line) {
  std::size_t start = 0;
  while (start < line.size() && (line[start] == ' ' || line[start] == 0x08)) ++start;
  if (start == line.size() || !IsBlank(line[start])) return;
  while (start < line.size() && IsBlank(line[start])) ++start;
  std::size_t end = start;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  const Text word = UpperText(Text(line.substr(start, end - start)));
  for (const ConfigKeyword& keyword : ConfigKeywords()) {
    if (word == keyword.word) {
      ReportWarning(state, "WARNING: Line starts with a tab and is a comment: its " + word.str() + " does nothing");
      return;
    }
  }
}

bool WillBeCreated(const RunState& state, const Text& spec, const Text& tag) {
  if (!state.WrittenAreas.contains(UpperText(tag).str())) return false;
  std::unique_ptr<MessageArea> area = NewMessageArea(spec);
  return area && !area->AreaExists();
}

}  // namespace

void CheckConfigLine(RunState& state, std::string_view line) {
  WarnIndentedKeyword(state, line);
  AsProblem(state, [&] { ProcessConfigLine(state, line); });
}

void CheckUnscannedRules(RunState& state) {
  // Read as for the area defined first (with no area at all, for none).
  CheckLoadedRules(state, state.Areas.empty() ? Text() : state.Areas.front().tag);
}

void CheckScan(RunState& state, const Text& tag) {
  if (tag.empty()) throw FatalError("Expected an area tag!");
  const Text spec = AreaSpec(state, tag);
  if (!state.RulesLoaded) throw FatalError("No rules file loaded for Scan");

  const std::uint64_t refusedBefore = RefusedChanges();
  std::unique_ptr<MessageArea> area = OpenAreaSpec(spec);
  // An area whose driver would make its base on opening is no problem, nor
  // one whose base a FORWARD, BOUNCE or POST read so far would make.
  if (!area) {
    if (RefusedChanges() != refusedBefore) {
    } else if (WillBeCreated(state, spec, tag)) {
      ConsoleWriteLine((Text(" \xFE Area ") + tag + " will be created: a FORWARD, BOUNCE or POST writes into it").view());
    } else {
      ReportWarning(state, (Text("WARNING: Unable to open area ") + tag).view(), AreaOpenFailureReason(state, tag));
    }
  } else if (!CloseAreaSpec(area)) {
    ReportWarning(state, (Text("WARNING: Unable to close msg area ") + tag).view());
  }

  CheckLoadedRules(state, tag);
}

}  // namespace ossmek
