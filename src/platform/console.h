// Console output. Texts are CP437 bytes; under a UTF-8 locale they are
// transcoded (0xFE becomes U+25A0), otherwise written as they are.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ossmek {

void ConsoleWrite(std::string_view cp437);      // no line end
void ConsoleWriteLine(std::string_view cp437);  // then "\n"

// CP437 -> UTF-8 (exposed for tests).
std::string Cp437ToUtf8(std::string_view cp437);

// Tests capture the raw CP437 bytes instead; an empty function restores stdout.
void SetConsoleForTesting(std::function<void(std::string_view)> sink);

}  // namespace ossmek
