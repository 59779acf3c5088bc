// Conversion between charsets by the system's tables (iconv), the one place
// the program asks the C library to recode text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace ossmek {

// Called for a sequence the conversion cannot take (not valid in the source,
// or not held by the target, or cut off at the end): appends its replacement
// to `out` and returns how many bytes of `rest` it stands for.
using BadSequence = std::function<std::size_t(std::string& out, std::string_view rest)>;

// `to` and `from` are iconv's names and must stay valid for the run (one
// converter per pair of them is kept open). Without the system's tables for
// the pair only ASCII passes, every other byte through `onBad`.
std::string ConvertCharset(const char* to, const char* from, std::string_view input, const BadSequence& onBad);
// Whether the system has tables for the pair (names of any lifetime).
bool CanConvertCharset(const char* to, const char* from);

}  // namespace ossmek
