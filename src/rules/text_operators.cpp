#include "rules/text_operators.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "area/run_charsets.h"
#include "area/text_utils.h"
#include "platform/ascii.h"
#include "platform/errors.h"
#include "rules/byte_folding.h"
#include "rules/known_words.h"
#include "rules/rules_caches.h"
#include "rules/script_parser.h"
#include "rules/text_match.h"
#include "rules/word_lists.h"

namespace ossmek {

namespace {

// A text as tests compare it: ASCII as it is (the tests upper-case it as they
// go), anything else case-folded.
const Text& ComparisonForm(const Text& utf8, Text& folded) {
  if (IsAscii(utf8.view())) return utf8;
  folded = Text(FoldText(utf8.view()));
  return folded;
}

}  // namespace

namespace {

// Whether one field passes the operation, before negation. `folded` is the
// operation's value as compared.
// `words`: the list of CONTAINSANY and MATCHESANY, null when it is missing.
bool Passes(RunState& state, const TextOpNode& op, const Text& folded, std::string_view field,
            const WordList* words = nullptr) {
  using Kind = TextOpNode::Kind;
  switch (op.kind) {
    case Kind::Contains: return ContainsFolded(field, folded.view());
    case Kind::Equals: return EqualsFolded(field, folded.view());
    case Kind::Like: return LikeFolded(field, folded.view());
    case Kind::Matches: return op.pattern->FoundIn(field);
    case Kind::In: return ListHasLine(state, folded, FoldText(field));
    case Kind::Within: return ListLineContains(state, folded, FoldText(field));
    case Kind::ContainsAny:
    case Kind::MatchesAny: return words != nullptr && words->FoundIn(field);
  }
  return false;
}

// The value the operation compares with, made once per test: a variable is
// looked up now, a variable pattern compiled (or found kept) now. A word or
// pattern list is read here, before any field: a check meets its faults
// though the blank message has no line to test.
struct Operand {
  Operand(RunState& state, const TextOpNode& node) : op(node) {
    if (node.ListNamed()) {
      listName = ValueOf(state, node.value).text;
      folded = &listName;
      if (node.kind == TextOpNode::Kind::ContainsAny || node.kind == TextOpNode::Kind::MatchesAny)
        words = WordListOf(state, listName,
                           node.kind == TextOpNode::Kind::ContainsAny ? WordListKind::Words : WordListKind::Patterns);
    } else if (node.kind == TextOpNode::Kind::Matches) {
      if (!node.pattern) {
        const Text written = ValueOf(state, node.value).text;
        op.pattern = KeptPattern(state, PatternUtf8(written, OperatorTextCharset(state, written.view())));
      }
    } else {
      folded = &FoldedValueOf(state, node.value, scratch);
    }
  }
  TextOpNode op;  // a copy only for a variable pattern; otherwise the node's own fields
  Text listName, scratch;
  std::shared_ptr<const WordList> words;
  const Text* folded = &scratch;
};

// One operation over the lines of a message in `charset`, before negation.
// CONTAINS and EQUALS compare a single-byte charset's lines as folded bytes
// when the value can be put in that form (decided at the first line that
// needs it): no line is decoded then.
class MessageLineTest {
 public:
  MessageLineTest(RunState& state, const TextOpNode& node, const Charset& charset)
      : state_(state),
        operand_(state, node),
        op_(operand_.op.pattern ? operand_.op : node),
        charset_(charset),
        bytes_(ByteFolding::Of(charset)) {}

  bool Passes(std::string_view line) {
    if (IsAscii(line)) return ossmek::Passes(state_, op_, *operand_.folded, line, operand_.words.get());
    if (ByBytes()) {
      bytes_->Fold(line, folded_);
      if (op_.kind == TextOpNode::Kind::Equals) return folded_ == value_;
      return !value_.empty() && folded_.find(value_) != std::string::npos;
    }
    folded_ = bytes_ != nullptr ? bytes_->FoldedUtf8(line) : FoldText(DecodeToUtf8(line, charset_));
    return ossmek::Passes(state_, op_, *operand_.folded, folded_, operand_.words.get());
  }

 private:
  bool ByBytes() {
    if (!byBytes_)
      byBytes_ = bytes_ != nullptr && (op_.kind == TextOpNode::Kind::Contains || op_.kind == TextOpNode::Kind::Equals) &&
                 bytes_->FoldValue(operand_.folded->view(), value_);
    return *byBytes_;
  }

  RunState& state_;
  const Operand operand_;
  const TextOpNode& op_;
  const Charset& charset_;
  const ByteFolding* bytes_;
  std::optional<bool> byBytes_;
  std::string value_;   // the value as folded bytes
  std::string folded_;  // a line may be longer than a Text
};

}  // namespace

bool TextTest(RunState& state, const Text& text, const TextOpNode& op) {
  // Every operator compares the field with values read folded: both are in
  // the same case-folded form.
  Text folded;
  return ComparedTextTest(state, ComparisonForm(text, folded), op);
}

bool ComparedTextTest(RunState& state, const Text& field, const TextOpNode& op) {
  if (!op.ListNamed() && (op.kind != TextOpNode::Kind::Matches || op.pattern)) {
    Text scratch;
    return Passes(state, op, FoldedValueOf(state, op.value, scratch), field.view()) != op.negated;
  }
  const Operand operand(state, op);
  return Passes(state, operand.op.pattern ? operand.op : op, *operand.folded, field.view(), operand.words.get()) !=
         op.negated;
}

Text ComparisonText(const Text& utf8) {
  Text folded;
  return ComparisonForm(utf8, folded);
}

bool TextTest(RunState& state, const Text& text, ScriptReader& reader) {
  return TextTest(state, text, ReadTextOperation(reader));
}

bool LinesTest(RunState& state, const std::vector<std::string>& lines, const Charset& charset, const TextOpNode& node) {
  MessageLineTest test(state, node, charset);
  bool some = false;
  for (std::size_t i = 0; i < lines.size() && !some; ++i) some = test.Passes(lines[i]);
  return some != node.negated;
}

bool LinesTest(RunState& state, const std::vector<std::string>& lines, const Charset& charset, ScriptReader& reader) {
  return LinesTest(state, lines, charset, ReadTextOperation(reader));
}

bool NumberTest(std::uint32_t value, const NumberOpNode& op) {
  using Compare = NumberOpNode::Compare;
  switch (op.compare) {
    case Compare::Equal: return value == op.number;
    case Compare::Differ: return value != op.number;
    case Compare::Less: return value < op.number;
    case Compare::Greater: return value > op.number;
    case Compare::AtMost: return value <= op.number;
    case Compare::AtLeast: return value >= op.number;
  }
  return false;
}

bool NumberTest(std::uint32_t value, ScriptReader& reader) { return NumberTest(value, ReadNumberOperation(reader)); }

}  // namespace ossmek
