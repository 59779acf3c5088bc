#include "rules/message_charset.h"

#include <gtest/gtest.h>

#include <string>

#include "area/area_table.h"
#include "area/run_charsets.h"
#include "platform/console.h"
#include "rules/conditions.h"
#include "rules/script_parser.h"
#include "rules/expander.h"
#include "rules_fixture.h"
#include "support/console_capture.h"
#include "support/memory_area.h"

namespace ossmek {
namespace {

using rules_test::FatalOf;
using testing::MemoryArea;
using testing::MemoryBase;
using testing::MemoryMessage;

// "Привет, мир" and "Иван" in the charsets Russian mail is written in.
const std::string kHelloCp866 = "\x8F\xE0\xA8\xA2\xA5\xE2, \xAC\xA8\xE0";
const std::string kIvanCp866 = "\x88\xA2\xA0\xAD";
const std::string kHelloKoi8 = "\xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2";

struct Scan {
  std::shared_ptr<MemoryBase> base = std::make_shared<MemoryBase>();
  MemoryArea area{base};
  RunState state;

  Scan(const std::string& from, const std::string& subject, const std::string& text,
       const char* areaCharset = nullptr) {
    MemoryMessage m;
    m.from = from;
    m.to = "All";
    m.subject = subject;
    m.text = text;
    MemoryArea::Add(*base, m);
    area.SeekFrom(1);
    area.ReadMessage();
    const std::string charsetWord = areaCharset ? std::string(" CHARSET=") + areaCharset : "";
    AddAreaLine(state, Text("SU.GENERAL /srv/su -J" + charsetWord), kKindEcho);
  }

  std::string Eval(const std::string& condition) {
    const std::string script = condition + " THEN ";
    ScriptReader reader(state, script.c_str());
    RuleContext ctx{state, &area, "SU.GENERAL"};
    bool result = false;
    const std::string fatal = FatalOf([&] { result = EvaluateCondition(ctx, ParseCondition(reader, true)); });
    if (!fatal.empty()) return fatal;
    return result ? "true" : "false";
  }
};

// The test a user writes in a UTF-8 rules file, against messages in the
// charsets they declare (or their area's, or the run's).
TEST(MessageCharset, TextTestsCompareDecodedText) {
  const struct {
    const char* what;
    std::string subject;
    std::string text;
    const char* areaCharset;
    const char* runCharset;
  } cases[] = {
      {"CHRS CP866", kHelloCp866, "\x01" "CHRS: CP866 2\rbody\r", nullptr, nullptr},
      {"CHRS KOI8-R", kHelloKoi8, "\x01" "CHRS: KOI8-R 2\rbody\r", nullptr, nullptr},
      {"CODEPAGE", kHelloCp866, "\x01" "CODEPAGE: 866\rbody\r", nullptr, nullptr},
      {"CHRS UTF-8", "Привет, мир", "\x01" "CHRS: UTF-8 4\rbody\r", nullptr, nullptr},
      {"area default", kHelloCp866, "body\r", "CP866", nullptr},
      {"run default", kHelloKoi8, "body\r", nullptr, "KOI8-R"},
      {"CHRS before the area's", kHelloKoi8, "\x01" "CHRS: KOI8-R 2\r", "CP866", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scan scan(kIvanCp866, c.subject, c.text, c.areaCharset);
    if (c.runCharset) scan.state.DefaultCharset = FindCharset(c.runCharset);
    EXPECT_EQ(scan.Eval("SUBJECT CONTAINS \"привет\""), "true");
    EXPECT_EQ(scan.Eval("SUBJECT == \"ПРИВЕТ, МИР\""), "true");
    EXPECT_EQ(scan.Eval("SUBJECT CONTAINS \"пока\""), "false");
  }
}

TEST(MessageCharset, WithoutAnyDeclarationTextIsCp437) {
  Scan scan("J\x81rgen", "\xC9\xCD\xBB box", "body\r");  // "Jürgen", "╔═╗ box"
  EXPECT_EQ(&MessageCharset(scan.state, scan.area, "SU.GENERAL"), &Cp437Charset());
  EXPECT_EQ(scan.Eval("FROM == \"JÜRGEN\""), "true");
  EXPECT_EQ(scan.Eval("SUBJECT CONTAINS \"╔═╗\""), "true");
}

TEST(MessageCharset, LatinTextsFromGermany) {
  Scan latin1("J\xFCrgen M\xFCller", "Gr\xFC\xDF" "e", "\x01" "CHRS: LATIN-1 2\r");
  EXPECT_EQ(latin1.Eval("FROM == \"jürgen müller\""), "true");
  EXPECT_EQ(latin1.Eval("SUBJECT == \"GRÜSSE\""), "true");
  Scan cp850("J\x81rgen", "\x99l", "\x01" "CHRS: CP850 2\r");
  EXPECT_EQ(cp850.Eval("FROM == \"JÜRGEN\" AND SUBJECT == \"öl\""), "true");
}

// A CHRS line that says UTF-8 over CP866 bytes: no crash, the tests run,
// and the bytes that are no UTF-8 match nothing but themselves.
TEST(MessageCharset, ALyingChrsLineStillLetsTestsRun) {
  Scan scan(kIvanCp866, kHelloCp866 + " ok", "\x01" "CHRS: UTF-8 4\r");
  EXPECT_EQ(scan.Eval("SUBJECT CONTAINS \"привет\""), "false");
  EXPECT_EQ(scan.Eval("SUBJECT CONTAINS \" OK\""), "true");
  EXPECT_EQ(scan.Eval("FROM == \"\""), "false");
}

TEST(MessageCharset, AnUnknownNameIsOneWarningAndTheDefault) {
  testing::ConsoleCapture console;
  Scan scan(kIvanCp866, kHelloCp866, "\x01" "CHRS: KLINGON 2\r", "CP866");
  EXPECT_EQ(scan.Eval("SUBJECT CONTAINS \"привет\""), "true");
  scan.state.Script.CurrentCharset.reset();
  EXPECT_EQ(scan.Eval("SUBJECT CONTAINS \"привет\""), "true");
  EXPECT_EQ(console.Text(), "WARNING: Unknown charset KLINGON 2 declared, area default used\n");
  EXPECT_EQ(scan.state.Report.Counters.Warnings, 1u);

  RunState state;
  CharsetKeyword(state, "NOSUCH");
  AddAreaLine(state, "X /srv/x CHARSET=ALSO-NOT", kKindEcho);
  EXPECT_EQ(&RunDefaultCharset(state), &Cp437Charset());
  EXPECT_EQ(&AreaDefaultCharset(state, "x"), &Cp437Charset());
  EXPECT_EQ(state.Report.Counters.Warnings, 2u);
}

// Only fields that are not ASCII need the message's charset: the control
// lines are not read for an ASCII field.
TEST(MessageCharset, AsciiFieldsNeedNoCharset) {
  Scan scan("Sysop", "hello", "\x01" "CHRS: CP866 2\r");
  EXPECT_EQ(scan.Eval("SUBJECT == HELLO AND FROM == sysop"), "true");
  EXPECT_FALSE(scan.state.Script.CurrentCharset.has_value());
  EXPECT_EQ(scan.Eval("SUBJECT == \"привет\""), "false");
  EXPECT_FALSE(scan.state.Script.CurrentCharset.has_value());
}

TEST(MessageCharset, ExpandedAsUtf8EachPartByItsOwnCharset) {
  Scan scan(kIvanCp866, kHelloCp866, "\x01" "CHRS: CP866 2\r");
  EXPECT_EQ(ExpandAsUtf8(scan.state, "От @FROM@: @SUBJECT@", "SU.GENERAL", &scan.area),
            "От Иван: Привет, мир");
  // A rules file in CP437 (not UTF-8): its own bytes are read as the run's default.
  EXPECT_EQ(ExpandAsUtf8(scan.state, "\xC9\xCD @FROM@", "SU.GENERAL", &scan.area), "╔═ Иван");
  // The bytes as they are, for a console that is not UTF-8.
  EXPECT_EQ(Expand(scan.state, "@FROM@", "SU.GENERAL", &scan.area).str(), kIvanCp866);
}

}  // namespace
}  // namespace ossmek
