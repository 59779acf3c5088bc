// NODELIST in whole runs: the first run indexes the list into the state
// directory, the next ones use that index until the list changes; a check
// reads the list but keeps nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e_support.h"
#include "support/nodelist_generator.h"

namespace ossmek::e2e {
namespace {

namespace fs = std::filesystem;

class Nodelist : public E2eTest {
 protected:
  int KeptIndexes() const {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(Path("")))
      if (entry.path().filename().string().starts_with("nodelist-")) ++count;
    return count;
  }
};

TEST_F(Nodelist, TheListIsIndexedOnceAndACheckKeepsNothing) {
  Write("nodelist/NODELIST.365", testing::GenerateNodelist(3000).bytes);
  Write("ossmek.cfg", "ADDRESS 2:280/5\nLOG FD ossmek.log\nNODELIST nodelist/NODELIST\n");
  const RunResult check = Run({"--check"});
  EXPECT_EQ(check.status, 0) << check.errors;
  EXPECT_NE(check.console.find("   \xFE Nodelist nodelist/NODELIST.365: 3000 entries\n"), std::string::npos)
      << check.console;
  EXPECT_EQ(KeptIndexes(), 0);

  const RunResult first = Run();
  EXPECT_EQ(first.status, 0) << first.errors;
  EXPECT_EQ(KeptIndexes(), 1);
  EXPECT_NE(Read("ossmek.log").find("Nodelist nodelist/NODELIST.365 indexed into "), std::string::npos);

  const std::string logBefore = Read("ossmek.log");
  const RunResult second = Run();
  EXPECT_EQ(second.status, 0) << second.errors;
  EXPECT_EQ(Read("ossmek.log").find("indexed", logBefore.size()), std::string::npos) << Read("ossmek.log");
  EXPECT_NE(second.console.find("3000 entries"), std::string::npos);
}

}  // namespace
}  // namespace ossmek::e2e
