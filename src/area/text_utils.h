// Text routines shared by the drivers and the actions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "area/text.h"
#include "platform/ascii.h"

namespace ossmek {

Text LongToText(std::int32_t value);
std::int32_t TextToLong(const Text& text);  // 0 for anything that is not a number
// Like TextToLong, but tells whether the text was a valid number.
bool TryTextToLong(std::string_view text, std::int32_t& value);
Text ExtractWord(const Text& text, int n);
Text PadLeft(const Text& text, char fill, std::size_t width);
Text PadRight(const Text& text, char fill, std::size_t width);
Text UpperText(const Text& text);
Text TrimLeftChar(const Text& text, char c);
Text TrimRightChar(const Text& text, char c);
Text TrimChar(const Text& text, char c);
// The same without a copy.
std::string_view TrimmedOf(std::string_view text, char c);
// Whether `upperWord` stands anywhere in `text`, in any case: a cheap look
// before work that only some scripts need (it may find the word in a quote).
bool MentionsWord(std::string_view text, std::string_view upperWord);
void AddBackslash(Text& text);
Text WithBackslash(const Text& text);
Text FixedToText(const std::uint8_t* buffer, std::size_t n);
void TextToFixed(const Text& text, std::size_t n, std::uint8_t* buffer);

}  // namespace ossmek
