// The areas FORWARD, BOUNCE and POST write into, kept open for one scan: a
// base is opened (or made) for the first message written to it and closed
// when the scan's walk ends, not opened and closed again for every message.
// Each save still takes and drops the base's lock itself, as it does in an
// area opened for that one save, so other programs see every message whole.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "area/area_table.h"
#include "area/message_area.h"
#include "area/run_state.h"
#include "area/text.h"

namespace ossmek {

class TargetAreas {
 public:
  // Kept for `run` until destroyed; the destructor releases what is still
  // open without writing (CloseAll closes).
  explicit TargetAreas(RunState& run);
  TargetAreas(const TargetAreas&) = delete;
  TargetAreas& operator=(const TargetAreas&) = delete;
  ~TargetAreas();

  // The open area of `spec`, opened now (creating the base when missing)
  // when it is not kept yet; FatalError(openFailText) when that fails.
  // `closeFailText`, when not empty, is the fatal error of a failed close.
  MessageArea& Open(const AreaSpec& spec, NewBaseLimits limits, const std::string& openFailText,
                    const std::string& closeFailText);
  // Releases the area of `spec` without closing it: a message composed in
  // it was abandoned.
  void Abandon(const AreaSpec& spec);
  // Closes every kept area; the first failed close whose user gave a text
  // ends the run with it, after all were closed.
  void CloseAll();
  // The same on the way out of a failed run: failures are not reported.
  void CloseAllQuietly();

 private:
  struct Kept {
    AreaSpec spec;
    std::unique_ptr<MessageArea> area;
    std::string closeFailText;
  };
  // False when the close failed; `failText` is then the kept text.
  static bool CloseOne(Kept& kept, std::string& failText);

  RunState& run_;
  TargetAreas* outer_;
  std::vector<Kept> kept_;  // the most recently written last
};

}  // namespace ossmek
