/*
 * Runs AddressKeyword on a run state and checks both of its effects: the entry added to the
 * state's address list and the line printed on the console. The fixture gives each test a new
 * state and a new capture, so the first address a test passes becomes the primary one.
 */
#include <gtest/gtest.h>

#include <string>

#include "area/ftn_address.h"
#include "area/run_state.h"
#include "platform/errors.h"
#include "runctl/config_reader.h"
#include "support/console_capture.h"

namespace ossmek {
namespace {

FtnAddress Addr(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point = 0) {
  return FtnAddress{zone, net, node, point};
}

class AddressKeywordTest : public ::testing::Test {
 protected:
  // The captured lines, whichever way the console hands over the line end.
  std::string TakeOutput() {
    // Taking the text also clears the capture, so the second check in a test compares just what
    // was printed since the first.
    std::string out = console_.Text();
    console_.Clear();
    if (out.empty() || out.back() != '\n') out += '\n';
    return out;
  }

  RunState state_;
  testing::ConsoleCapture console_;
};

TEST_F(AddressKeywordTest, FirstAddressIsPrimaryAndPrintsAllFourParts) {
  AddressKeyword(state_, "2:280/5");
  EXPECT_EQ(TakeOutput(), "   \xFE" " Address: 2:280/5.0 (Primary)\n");
  AddressKeyword(state_, "2:280/5.9");
  EXPECT_EQ(TakeOutput(), "   \xFE" " Address: 2:280/5.9\n");

  EXPECT_EQ(state_.Addresses.Primary(), Addr(2, 280, 5));
  EXPECT_TRUE(state_.Addresses.Contains(Addr(2, 280, 5, 9)));
  EXPECT_EQ(state_.Addresses.entries.size(), 2u);
}

TEST_F(AddressKeywordTest, PrimaryAddressGivesTheZoneOfZonelessAddresses) {
  // The second address is in zone 2, so a primaryZone overwritten by later address lines would
  // show as 2 here.
  AddressKeyword(state_, "3:633/260");
  AddressKeyword(state_, "2:280/5");
  EXPECT_EQ(state_.Bases.primaryZone, 3);
}

TEST_F(AddressKeywordTest, BadAddressAddsNothingAndPrintsNothing) {
  EXPECT_THROW(AddressKeyword(state_, "2:123/456x"), FatalError);
  EXPECT_FALSE(state_.Addresses.HasPrimary());
  EXPECT_TRUE(console_.Text().empty());
}

}  // namespace
}  // namespace ossmek
