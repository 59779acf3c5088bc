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
  if (state.KeepsSeenByAndPath) return;  // they stay held for the message's end
  while (!state.SeenByLines.empty()) {
    target.WriteLine("SEEN+BY: " + state.SeenByLines.back());
    state.SeenByLines.pop_back();
  }
  while (!state.PathLines.empty()) {
    target.WriteLine("P@TH: " + state.PathLines.front());
    state.PathLines.pop_front();
  }
}

// A control byte inside a control line came from whoever wrote the message
// (a JAM or Squish value may hold any byte): written on, it could end the line
// and start another, or a control line of its own. Only the leading ^A stays.
void BlankInnerControlBytes(std::string& line) {
  for (std::size_t i = 1; i < line.size(); ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    if (byte < 32 || byte == 127) line[i] = ' ';
  }
}

// A NUL ends the text of a *.MSG or Squish message for every reader: one
// inside a copied line (Hudson and JAM texts may hold them) would hide the
// rest of the message. It carries nothing, so it is left out.
void DropNulBytes(Text& piece) {
  if (piece.view().find('\0') == std::string_view::npos) return;
  std::string kept;
  for (char c : piece.view())
    if (c != '\0') kept += c;
  piece = Text(kept);
}

// A line of a header, footer or include file is of the kind its written text
// gives it. A tear, origin, SEEN-BY or PATH line that only its expansion made
// (a subject " * Origin: x (9:99/99)" on a line of its own) would become the
// copy's own; it is written in the harmless form instead.
// A line of a header, footer or include file, expanded, in the charset of
// the message written.
Text ExpandedLine(RunState& run, const Text& raw, const Text& tag, MessageArea* source, const Charset& fileCharset,
                  WrittenCharset& written) {
  if (written.into == nullptr) return Expand(run, raw, tag, source);
  return AddedText(ExpandAsUtf8(run, raw, tag, source, &fileCharset), Utf8Charset(), written);
}

Text KindAsWritten(const Text& raw, const Text& line) {
  auto rest = [&](std::size_t from) { return std::string(line.view().substr(from)); };
  if (IsTearLine(line) && !IsTearLine(raw)) return Text("-!-" + rest(3));
  if (IsOriginLine(line) && !IsOriginLine(raw)) return Text(" @ Origin:" + rest(10));
  if (IsSeenByLine(line) && !IsSeenByLine(raw)) return Text("SEEN+BY: " + rest(9));
  if (std::size_t prefix = PathPrefixLength(line); prefix != 0 && PathPrefixLength(raw) == 0)
    return Text("P@TH: " + rest(prefix));
  return line;
}

}  // namespace

void CopyLine(MessageArea& target, const Text& line, bool wrapped, CopyState& state) {
  using OpenLine = CopyState::OpenLine;
  if (state.Open != OpenLine::None) {
    // The rest of an unfinished line: written after its start, or dropped
    // with a held line, which keeps at most its first 250 characters.
    const bool written = state.Open == OpenLine::Written;
    if (!wrapped) state.Open = OpenLine::None;
    if (written) wrapped ? target.WriteText(line) : target.WriteLine(line);
    return;
  }
  if (wrapped) state.Open = OpenLine::Held;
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
    state.Open = OpenLine::Written;
    target.WriteText(line);
  } else if (line.starts_with("\x01")) {
    // A control line of the operator's own file (expansion never starts one):
    // a JAM base keeps it in the header, where other JAM programs look.
    target.WriteKludge(line);
  } else {
    target.WriteLine(line);
  }
}

void CopyWholeLine(MessageArea& target, std::string_view line, CopyState& state) {
  do {
    const std::string_view piece = line.substr(0, kPendingMax);
    line.remove_prefix(piece.size());
    CopyLine(target, Text(piece), !line.empty(), state);
  } while (!line.empty());
}

void WriteControlLine(MessageArea& target, std::string_view line) {
  if (line.size() <= Text::kMax) {
    target.WriteKludge(Text(line));
    return;
  }
  // Longer than any control field: it stays one line of the text.
  while (line.size() > Text::kMax) {
    target.WriteText(Text(line.substr(0, Text::kMax)));
    line.remove_prefix(Text::kMax);
  }
  target.WriteLine(Text(line));
}

SourceLines::SourceLines(MessageArea& source) : source_(source) {
  source_.RewindText();
  ReadAhead();
}

void SourceLines::ReadAhead() {
  // The read would drop a blank at the start of the next piece of a cut line;
  // a copy keeps every byte.
  source_.SetLineWrapped(false);
  next_ = source_.ReadLine(kPendingMax);
  nextWrapped_ = source_.LineWrapped();
  nextAtEnd_ = source_.TextEnd();
}

bool SourceLines::Next() {
  // At the end of the text the read gives what was left: a last line without
  // a line end, or nothing. Nothing ends the text, unless a line is still
  // open; then it ends that line.
  if (done_ || (nextAtEnd_ && next_.empty() && !wrapped_)) return false;
  const bool continues = wrapped_;
  piece_ = next_;
  wrapped_ = nextWrapped_ && !nextAtEnd_;
  done_ = nextAtEnd_;
  control_ = !continues && !piece_.empty() && piece_[0] == '\x01';
  if (!done_) ReadAhead();
  if (!control_) {
    DropNulBytes(piece_);
    return true;
  }
  whole_.assign(piece_.view());
  while (wrapped_ && !done_) {
    whole_.append(next_.view());
    wrapped_ = nextWrapped_ && !nextAtEnd_;
    done_ = nextAtEnd_;
    if (!done_) ReadAhead();
  }
  wrapped_ = false;
  BlankInnerControlBytes(whole_);
  return true;
}

void CopyTextFile(RunState& run, MessageArea* source, const Text& tag, const Text& name,
                  MessageArea& target, CopyState& state) {
  TextLines file(&run);
  CheckIo(file.Open(name), name.view());
  const Charset& fileCharset = FileCharset(run, name);
  Text raw;
  while (file.Next(raw)) {
    Text line = ExpandedLine(run, raw, tag, source, fileCharset, state.Written);
    if (!line.starts_with(kIncludePrefix) || !IsWrittenInclude(raw)) {
      CopyLine(target, KindAsWritten(raw, line), false, state);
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
  const Charset& fileCharset = FileCharset(run, name);
  Text raw;
  while (file.Next(raw))
    CopyLine(target, KindAsWritten(raw, ExpandedLine(run, raw, tag, source, fileCharset, state.Written)), false,
             state);
  CheckIo(file.Close(), name.view());
}

void WriteClosingLines(RunState& run, MessageArea& target, const Text& areaTag,
                       const FtnAddress& originAddress, CopyState& state) {
  if (!state.PendingTear.empty()) {
    target.WriteLine("--- " + state.PendingTear);
  } else if (run.AddTear) {
    target.WriteLine("--- " + AddedOperatorText(run, run.TearLine.view(), state.Written));
  }
  if (!state.PendingOrigin.empty()) {
    target.WriteLine(" * Origin: " + state.PendingOrigin);
  } else if (AreaKindOf(run, areaTag) == kKindEcho) {
    target.WriteLine(" * Origin: " + AddedOperatorText(run, run.OriginText.view(), state.Written) + " (" +
                     FormatAddress(originAddress) + ")");
  }
  if (state.KeepsSeenByAndPath) {
    for (const Text& seenBy : state.SeenByLines) target.WriteSeenBy(seenBy);
    for (const Text& path : state.PathLines) target.WriteKludge("\x01PATH: " + path);
  }
  state.SeenByLines.clear();
  state.PathLines.clear();
}

}  // namespace ossmek
