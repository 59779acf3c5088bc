#include "platform/charset_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

namespace {

// While set, every allocation leaves errno changed, as some allocators do
// (valgrind's among them) even when they succeed.
bool allocationsChangeErrno = false;

}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (allocationsChangeErrno) errno = EILSEQ;
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace ossmek {
namespace {

std::string Decoded(std::string_view bytes) {
  return ConvertCharset("UTF-8", "CP866", bytes, [](std::string& out, std::string_view) {
    out.append("\uFFFD");
    return std::size_t{1};
  });
}

// A text longer than the converter's buffer is converted in several calls;
// what the converter said between them is what it said, not what the
// growing of the output left in errno.
TEST(CharsetConversion, LongTextsConvertWholeWhateverTheAllocatorDoes) {
  std::string bytes, expected;
  for (int i = 0; i < 2000; ++i) {
    bytes += "\x8F\xE0\xA8\xA2\xA5\xE2 ";  // "Привет " in CP866
    expected += "Привет ";
  }
  allocationsChangeErrno = true;
  const std::string decoded = Decoded(bytes);
  allocationsChangeErrno = false;
  EXPECT_TRUE(decoded == expected) << "first difference at "
                                   << std::mismatch(decoded.begin(), decoded.end(), expected.begin(), expected.end())
                                              .first -
                                          decoded.begin();
}

}  // namespace
}  // namespace ossmek
