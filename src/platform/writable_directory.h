// Whether this process may create files in a directory, asked before a
// run chooses where to keep its state.
#pragma once

#include <string_view>

namespace ossmek {

// An existing directory in which this process may create files.
bool IsWritableDirectory(std::string_view path);
// A missing directory that MakeDirectories could create: its nearest
// existing ancestor is a writable directory.
bool CanCreateDirectory(std::string_view path);
// An existing file this process may write.
bool IsWritableFile(std::string_view path);

}  // namespace ossmek
