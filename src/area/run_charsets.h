// The charsets a run is configured with: the CHARSET keyword (the run's
// default) and the CHARSET=NAME word of an area line (that area's default).
#pragma once

#include <string_view>

#include "area/charset.h"
#include "area/text.h"

namespace ossmek {

struct RunState;

// The CHARSET configuration keyword. An unknown name is a warning; the
// default stays as it was.
void CharsetKeyword(RunState& state, const Text& argument);
// The charset a name of the configuration names; a warning and null when
// it is unknown.
const Charset* ConfiguredCharset(RunState& state, std::string_view name);

const Charset& RunDefaultCharset(const RunState& state);
// The area's CHARSET= word, else the run's default; the run's default for a
// tag without an area line.
const Charset& AreaDefaultCharset(const RunState& state, const Text& tag);
// The charset of a piece of operator text under this run's default.
const Charset& OperatorTextCharset(const RunState& state, std::string_view bytes);
// --check: for an operator file (`kind` "Rules file", "List file", ...) that
// holds bytes above 127, says which charset it is read in, so that a file
// saved in another charset than meant is seen before a run misreads it.
// A file whose own CHRS line names its charset (a POST file) passes it as
// `declared`.
void TellOperatorFileCharset(const RunState& state, std::string_view kind, const Text& name, std::string_view bytes,
                             const Charset* declared = nullptr);

// The charset of what the run writes into the operator's files (APPEND):
// the CHARSET keyword's, else UTF-8, so that one file never mixes the
// charsets of the messages its lines came from.
const Charset& OperatorFileCharset(const RunState& state);
// UTF-8 text as an operator file takes it ("?" for what its charset lacks).
std::string OperatorFileText(const RunState& state, std::string_view utf8);

}  // namespace ossmek
