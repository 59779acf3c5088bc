// The pieces every driver shares: the flag operations over a bit table, the
// rule of the personal searches, and the blank area.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "area/attribute_flags.h"
#include "area/blank_area.h"
#include "area/personal_names.h"

namespace ossmek {
namespace {

// A storage kind with two attribute words, one flag in each word that the
// other does not have, and no place for the file request.
class TwoWordArea final : public FlagsFromTable<TwoWordArea, BlankArea> {
 public:
  // Each entry pairs a flag with the index of its word and the mask inside it: Crash is bit 0x02
  // of words[1]. Private and Crash may therefore be set together without touching each other's
  // word.
  static constexpr FlagTable kFlagBits = MakeFlagTable({
      {Flag::Private, {0, 0x01}},
      {Flag::Received, {0, 0x04}},
      {Flag::Local, {0, 0x80}},
      {Flag::Deleted, {0, 0x40}},
      {Flag::Crash, {1, 0x02}},
      {Flag::Sent, {1, 0x08}},
      {Flag::KillSent, {1, 0x10}},
      {Flag::FileAttach, {1, 0x20}},
      {Flag::ReturnReceiptRequest, {1, 0x100}},
      {Flag::AuditRequest, {1, 0x400}},
      {Flag::IsReturnReceipt, {1, 0x200}},
  });
  // This and PutFlagWord are how the table-driven operations reach the storage. The index must be
  // 0 or 1, so the table may name no other word.
  std::uint32_t FlagWord(int word) const { return words[word]; }
  void PutFlagWord(int word, std::uint32_t value) { words[word] = value; }

  std::uint32_t words[2] = {0, 0};
};

TEST(FlagsFromTable, EachOperationSetsClearsAndReadsOnlyItsOwnBit) {
  struct Case {
    const char* name;
    Flag flag;
    int word;
    std::uint32_t mask;
  };
  // The places are written out again instead of being read from kFlagBits, so a changed table
  // entry shows up as a failure. Deleted is absent because the next test covers it, by reading
  // only.
  const Case cases[] = {
      {"Private", Flag::Private, 0, 0x01},
      {"Received", Flag::Received, 0, 0x04},
      {"Local", Flag::Local, 0, 0x80},
      {"Crash", Flag::Crash, 1, 0x02},
      {"Sent", Flag::Sent, 1, 0x08},
      {"KillSent", Flag::KillSent, 1, 0x10},
      {"FileAttach", Flag::FileAttach, 1, 0x20},
      {"ReturnReceiptRequest", Flag::ReturnReceiptRequest, 1, 0x100},
      {"AuditRequest", Flag::AuditRequest, 1, 0x400},
      {"IsReturnReceipt", Flag::IsReturnReceipt, 1, 0x200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoWordArea area;
    area.words[0] = area.words[1] = 0x10000;  // bits no flag owns stay as they are
    MessageArea& message = area;
    EXPECT_FALSE(message.Has(c.flag));
    message.Set(c.flag, true);
    EXPECT_TRUE(message.Has(c.flag));
    // For Crash, words[1] becomes 0x10000 | 0x02 = 0x10002, while words[0], reached as 1 - c.word,
    // keeps 0x10000.
    EXPECT_EQ(area.words[c.word], 0x10000u | c.mask);
    EXPECT_EQ(area.words[1 - c.word], 0x10000u) << "the other word is untouched";
    message.Set(c.flag, true);
    EXPECT_EQ(area.words[c.word], 0x10000u | c.mask) << "setting twice is setting once";
    message.Set(c.flag, false);
    EXPECT_FALSE(message.Has(c.flag));
    EXPECT_EQ(area.words[c.word], 0x10000u);
  }
}

TEST(FlagsFromTable, AFlagTheKindDoesNotKeepIsNeverSetAndDeletedIsReadOnly) {
  TwoWordArea area;
  MessageArea& message = area;
  message.Set(Flag::FileRequest, true);
  EXPECT_FALSE(message.Has(Flag::FileRequest));
  EXPECT_EQ(area.words[0], 0u);
  EXPECT_EQ(area.words[1], 0u);
  // The mask of Deleted goes straight into the storage, without Set. Private shares this word with
  // mask 0x01 and must not be taken for set because another bit is.
  area.words[0] = 0x40;
  EXPECT_TRUE(message.Has(Flag::Deleted));
  EXPECT_FALSE(message.Has(Flag::Private));
}

TEST(BlankArea, HoldsNothingAndStoresNothing) {
  BlankArea blank;
  MessageArea& message = blank;
  message.Set(Flag::Private, true);
  message.Set(Flag::Crash, true);
  EXPECT_FALSE(message.Has(Flag::Private));
  EXPECT_FALSE(message.Has(Flag::Crash));
  EXPECT_FALSE(message.Has(Flag::Deleted));
  EXPECT_TRUE(message.GetFrom().empty());
  EXPECT_TRUE(message.TextEnd());
  // A result other than 0 means failure, so a caller that checks it cannot take a message given to
  // a blank area for a stored one.
  EXPECT_NE(message.SaveNew(), 0);
  EXPECT_NE(message.UpdateMessage(), 0);
  EXPECT_NE(message.DeleteMessage(), 0);
}

TEST(PersonalNames, MatchesNameOrAliasWithoutCaseAndAnEmptyRecipientNever) {
  struct Case {
    std::string name, alias, to;
    bool match;
  };
  // The whole recipient has to match: a first name alone or one trailing blank is enough to fail.
  // An empty alias matches nobody, which keeps an empty recipient from becoming personal mail for
  // a user without an alias.
  const Case cases[] = {
      {"John Doe", "Sysop", "JOHN DOE", true},
      {"John Doe", "Sysop", "john doe", true},
      {"John Doe", "Sysop", "sysop", true},
      {"John Doe", "Sysop", "John", false},
      {"John Doe", "Sysop", "John Doe ", false},
      {"John Doe", "", "", false},  // a message that could not be read
      {"", "", "", false},
      {"", "Sysop", "", false},
      {"", "Sysop", "Sysop", true},
      {std::string(40, 'a'), "", std::string(35, 'A'), true},  // cut to the field width
  };
  for (const Case& c : cases) {
    const PersonalNames names = PersonalNames::Of(Text(c.name), Text(c.alias));
    EXPECT_EQ(names.Match(Text(c.to)), c.match) << c.name << " / " << c.alias << " -> " << c.to;
  }
  // The third argument is the width to cut to: "Ann Lee" becomes "Ann", which equals "ann" when
  // case is ignored. The default alias is empty and adds no match.
  EXPECT_TRUE(PersonalNames::Of(Text("Ann Lee"), Text(), 3).Match(Text("ann")));
}

}  // namespace
}  // namespace ossmek
