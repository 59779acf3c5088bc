#include "actions/option_words.h"

#include <iterator>

namespace ossmek {

namespace {

// Kept in step with the option readers: copy_options.cpp with the attribute
// options of compose.cpp, and forward.cpp, bounce.cpp and post.cpp.
constexpr std::string_view kCopyOptions[] = {
    "FROM",  "TO",    "ORIG",     "DEST",    "SUBJECT", "SUBJ",   "HEADER", "HEAD",
    "FOOTER", "FOOT", "AREA",     "BODY",    "LOCAL",   "CRASH",  "KILLSENT", "FATTACH",
    "REQRCT", "REQAUD", "RETRCT", "RCVD",    "PRIV",    "FREQ",   "FILEREQ",
};

constexpr std::string_view kPostOptions[] = {"FROM", "TO", "ORIG", "DEST", "FILE", "SUBJECT", "OVERRIDE", "AREA",
                                             "CRASH"};

std::vector<std::string_view> CopyOptionsAnd(std::initializer_list<std::string_view> more) {
  std::vector<std::string_view> words(std::begin(kCopyOptions), std::end(kCopyOptions));
  words.insert(words.end(), more);
  return words;
}

}  // namespace

std::vector<std::string_view> ForwardOptionWords() { return CopyOptionsAnd({"MSGID", "DATE"}); }
std::vector<std::string_view> BounceOptionWords() { return CopyOptionsAnd({"QUOTEKLUDGES"}); }
std::vector<std::string_view> PostOptionWords() {
  return std::vector<std::string_view>(std::begin(kPostOptions), std::end(kPostOptions));
}

}  // namespace ossmek
