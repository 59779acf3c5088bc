#include "rules/text_operators.h"

#include <string>

#include "area/text_utils.h"
#include "area/warnings.h"
#include "platform/dos_error.h"
#include "platform/errors.h"
#include "platform/text_file.h"

namespace ossmek {

namespace {

bool Contains(const Text& field, const Text& value) {
  return !value.empty() && field.find(value.view()) != Text::npos;
}

bool EqualsLine(const Text& upperLine, const Text& text) { return upperLine == text; }
bool LineContains(const Text& upperLine, const Text& text) { return Contains(upperLine, text); }

// A misspelt list name makes every test false without a word; say so once.
void WarnMissingList(RunState& state, const Text& fileName) {
  if (state.MissingListFiles.insert(fileName.str()).second)
    ReportWarning(state, "WARNING: List file " + fileName.str() + " not found");
}

// Walks a list file, a line at a time, for the first line that matches.
// A missing file is no error: the test is false and LINE keeps its value.
bool SearchList(RunState& state, const Text& fileName, const Text& upperText,
                bool (*matches)(const Text& upperLine, const Text& text)) {
  TextFileReader file;
  int code = file.Open(fileName.view());
  if (code == kDosFileNotFound || code == kDosPathNotFound) {
    WarnMissingList(state, fileName);
    return false;
  }
  if (code != kDosOk) throw FatalError("Couldn't open " + fileName.str() + " for reading");
  std::string line;
  while (file.ReadLine(line)) {
    Text entry(line);
    if (matches(UpperText(entry), upperText)) {
      state.MatchedLine = entry;
      file.Close();
      return true;
    }
  }
  file.Close();
  state.MatchedLine.clear();
  return false;
}

}  // namespace

bool TextTest(RunState& state, const Text& field, ScriptReader& reader) {
  const Text f = UpperText(field);
  reader.SkipBlanks();
  if (IsAsciiLetter(reader.Current())) {
    const Text op = reader.ReadToken();
    if (op == "CONTAINS") return Contains(f, UpperText(reader.ReadValue()));
    if (op == "EQUALS") return UpperText(reader.ReadValue()) == f;
    if (op == "IN") {
      if (reader.PeekToken() == "FIELD") throw FatalError("Field not supported yet");
      return ListHasLine(state, reader.ReadValue(), f);
    }
    if (op == "WITHIN") return ListLineContains(state, reader.ReadValue(), f);
    throw FatalError("Unknown text operator " + op.str());
  }
  const char c = reader.Current();
  const char next = reader.Next();
  if (c == '=') {  // "=" and "=="
    reader.Advance(next == '=' ? 2 : 1);
    return UpperText(reader.ReadValue()) == f;
  }
  if (c == '~' && next == '=') {
    reader.Advance(2);
    return Contains(f, UpperText(reader.ReadValue()));
  }
  if ((c == '<' && next == '>') || (c == '!' && next == '=')) {
    reader.Advance(2);
    return UpperText(reader.ReadValue()) != f;
  }
  throw FatalError("Expected operator");
}

bool ListHasLine(RunState& state, const Text& fileName, const Text& upperText) {
  return SearchList(state, fileName, upperText, EqualsLine);
}

bool ListLineContains(RunState& state, const Text& fileName, const Text& upperText) {
  return SearchList(state, fileName, upperText, LineContains);
}

}  // namespace ossmek
