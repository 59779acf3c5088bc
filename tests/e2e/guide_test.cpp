// The user guide and the manual page must keep up with the program: every
// configuration keyword and statement has a heading in the guide, and every
// word the program compares script or configuration input against is
// explained somewhere in it. The words come from the keyword table and the
// program's own sources, so a keyword added there and forgotten here fails.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runctl/config_reader.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = OSSMEK_SOURCE_DIR;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// First capture group of every match of `pattern` in a source file, or in
// the .cpp files of a directory.
std::set<std::string> Harvest(const fs::path& where, const std::string& pattern) {
  std::vector<fs::path> files;
  if (fs::is_directory(kSource / where)) {
    for (const auto& entry : fs::directory_iterator(kSource / where))
      if (entry.path().extension() == ".cpp") files.push_back(entry.path());
  } else {
    files.push_back(kSource / where);
  }
  std::set<std::string> words;
  const std::regex re(pattern);
  for (const auto& file : files) {
    const std::string text = ReadFile(file);
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) words.insert((*it)[1]);
  }
  return words;
}

std::string Headings(const std::string& markdown) {
  std::istringstream in(markdown);
  std::string line, headings;
  while (std::getline(in, line))
    if (line.rfind('#', 0) == 0) headings += line + "\n";
  return headings;
}

// The words of a text: runs of letters, digits and '_'.
std::set<std::string> WordsOf(const std::string& text) {
  std::set<std::string> words;
  std::string word;
  for (char c : text + " ") {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      word += c;
    } else if (!word.empty()) {
      words.insert(word);
      word.clear();
    }
  }
  return words;
}

// The configuration keywords, straight from the reader's keyword table.
std::set<std::string> ConfigurationKeywords() {
  std::set<std::string> words;
  for (const auto& keyword : ossmek::ConfigKeywords()) words.insert(std::string(keyword.word));
  EXPECT_GE(words.size(), 14u) << "the keyword table looks incomplete";
  return words;
}

std::set<std::string> Statements() {
  std::set<std::string> words = {"IF",     "THEN",    "ELSE",      "END",   "STOP",   "DISPLAY", "DELETEMSG",
                                 "FORWARD", "BOUNCE", "APPEND",    "CLEARFLAG", "SETFLAG", "POST", "DELETEFILE",
                                 "TOUCH"};
  // Each action's CommandDef names its word: `def.word = "FORWARD"` or `FlagCommand("SETFLAG", ...)`.
  const auto commands = Harvest("src/actions", R"re((?:\bword\s*=\s*|Command\(\s*)"([A-Z]+)")re");
  EXPECT_GE(commands.size(), 8u) << "no command definitions found in src/actions";
  words.insert(commands.begin(), commands.end());
  const auto builtins = Harvest("src/rules/script_parser.cpp", R"re(statementWord\s*==\s*"([A-Z]+)")re");
  words.insert(builtins.begin(), builtins.end());
  return words;
}

TEST(Guide, HasAHeadingForEveryConfigurationKeywordAndStatement) {
  const auto headings = WordsOf(Headings(ReadFile(kSource / "docs" / "guide.md")));
  for (const auto& word : ConfigurationKeywords()) EXPECT_TRUE(headings.count(word)) << "no heading names " << word;
  for (const auto& word : Statements()) EXPECT_TRUE(headings.count(word)) << "no heading names " << word;
}

// Every upper-case word literal in the code that reads configuration and
// scripts is something a user can write (a keyword, condition word, option,
// flag name, log style, expandable, command-line word); the guide explains
// each of them.
TEST(Guide, ExplainsEveryWordTheProgramAccepts) {
  const auto guide = WordsOf(ReadFile(kSource / "docs" / "guide.md"));
  std::set<std::string> words;
  for (const char* dir : {"src/rules", "src/actions", "src/runctl"}) {
    const auto found = Harvest(dir, R"re("([A-Z][A-Z0-9]+)")re");
    words.insert(found.begin(), found.end());
  }
  for (const char* sample : {"ISLOCAL", "QUOTEKLUDGES", "CMDLINE", "PORTALY2K", "AREATAG", "NOSCAN"})
    EXPECT_TRUE(words.count(sample)) << "the word harvest missed " << sample << "; have the sources moved?";
  for (const auto& word : words) EXPECT_TRUE(guide.count(word)) << "the guide never mentions " << word;
}

TEST(ManPage, NamesEveryConfigurationKeywordAndStatement) {
  const std::string page = ReadFile(kSource / "docs" / "ossmek.1");
  for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS", ".SH CONFIGURATION",
                              ".SH FILES", ".SH EXIT STATUS", ".SH EXAMPLES", ".SH SEE ALSO"})
    EXPECT_NE(page.find(section), std::string::npos) << "missing section " << section;
  const auto words = WordsOf(page);
  for (const auto& word : ConfigurationKeywords()) EXPECT_TRUE(words.count(word)) << word;
  for (const auto& word : Statements()) EXPECT_TRUE(words.count(word)) << word;
}

}  // namespace
