// The system's own words for a failed operation, for the reason line that
// follows a warning or failure report ("No such file or directory").
#pragma once

#include <string>
#include <string_view>

namespace ossmek {

// The system's text for a failure with this DOS code: that of the last noted
// errno (dos_error.h) when it gives this code, otherwise the usual errno for the code.
std::string SystemErrorText(int dosCode);

// "PATH: text" for a failed operation on a file.
std::string FileFailureReason(std::string_view path, int dosCode);

}  // namespace ossmek
