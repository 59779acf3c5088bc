// Looking at a path without changing anything, for the reason a base could
// not be opened: what is there, and what its first bytes are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ossmek {

enum class PathKind { Missing, File, Directory, Other };

// The kind of what a DOS-style name resolves to (see ResolvePath).
PathKind KindOfPath(std::string_view dosName);

// The system's text for why the file or directory cannot be read and
// written ("Permission denied"); empty when it can.
std::string AccessProblem(std::string_view dosName);

// Up to `count` bytes from the start of the file; fewer when it is shorter
// or cannot be read.
std::string FileStart(std::string_view dosName, std::size_t count);

}  // namespace ossmek
