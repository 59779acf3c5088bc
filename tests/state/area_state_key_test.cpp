/*
 * Declares two areas in a fresh RunState for each pair of spellings and compares the keys
 * AreaStateKey gives them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "area/area_table.h"
#include "area/run_state.h"
#include "area/state_store.h"
#include "support/scratch_dir.h"

namespace ossmek {
namespace {

// Two area lines name the same base when the state gives them one key.
TEST(AreaStateKey, OneBaseOneKeyHoweverItIsWritten) {
  testing::ScratchDir dir;
  dir.MakeDir("jam");
  dir.MakeDir("msgbase");
  dir.MakeDir("net");
  dir.Put("jam/archive.jhr", "");
  const std::filesystem::path saved = std::filesystem::current_path();
  // The relative paths in the cases have to resolve to the files made above, also where the second
  // spelling is absolute.
  std::filesystem::current_path(dir.path());
  struct Case {
    std::string first, second;
    bool same;
  } cases[] = {
      {"jam\\archive -J", "JAM/ARCHIVE -J", true},
      {"jam/archive -J", dir / "jam/./archive -J", true},
      {"jam/archive -J", "jam/archive -$", false},
      {"net", "NET", true},
      {"net", "net -J", false},
      {"001msgbase -H", "001MSGBASE -H", true},
      {"001msgbase -H", "002msgbase -H", false},
  };
  for (const Case& c : cases) {
    RunState state;
    NetAreaKeyword(state, Text("A " + c.first));
    NetAreaKeyword(state, Text("B " + c.second));
    // Slash direction, letter case and a "./" must not change the key, while the storage kind and
    // the Hudson board number must: 001msgbase and 002msgbase share a directory but are two areas.
    EXPECT_EQ(AreaStateKey(FindArea(state, "A")) == AreaStateKey(FindArea(state, "B")), c.same)
        << c.first << " / " << c.second << ": " << AreaStateKey(FindArea(state, "A")) << " "
        << AreaStateKey(FindArea(state, "B"));
  }
  // Leaves the scratch directory before `dir` goes out of scope.
  std::filesystem::current_path(saved);
}

}  // namespace
}  // namespace ossmek
