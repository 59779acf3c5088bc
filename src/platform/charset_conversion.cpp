#include "platform/charset_conversion.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <utility>

namespace ossmek {

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

class OpenConverter {
 public:
  OpenConverter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
  ~OpenConverter() {
    if (cd_ != kNoConverter) ::iconv_close(cd_);
  }
  OpenConverter(const OpenConverter&) = delete;
  OpenConverter& operator=(const OpenConverter&) = delete;
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// One converter per direction, kept for the run: opening one reads tables.
// The names outlive the run, so their addresses tell them apart.
iconv_t Converter(const char* to, const char* from) {
  // A failed open is stored too, so a pair the system lacks is looked up once and then goes
  // straight to the ASCII path.
  static std::map<std::pair<const char*, const char*>, std::unique_ptr<OpenConverter>> open;
  const auto key = std::make_pair(to, from);
  auto found = open.find(key);
  if (found != open.end()) return found->second->get();
  return open.emplace(key, std::make_unique<OpenConverter>(to, from)).first->second->get();
}

}  // namespace

bool CanConvertCharset(const char* to, const char* from) { return OpenConverter(to, from).get() != kNoConverter; }

std::string ConvertCharset(const char* to, const char* from, std::string_view input, const BadSequence& onBad) {
  const iconv_t cd = Converter(to, from);
  std::string out;
  if (cd == kNoConverter) {
    // Without the system's tables only ASCII is known.
    for (std::size_t i = 0; i < input.size();) {
      if (static_cast<unsigned char>(input[i]) < 0x80) out.push_back(input[i++]);
      else i += std::max<std::size_t>(1, onBad(out, input.substr(i)));
    }
    return out;
  }
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  char buffer[1024];
  while (inLeft > 0) {
    char* dst = buffer;
    std::size_t dstLeft = sizeof buffer;
    const std::size_t result = ::iconv(cd, &in, &inLeft, &dst, &dstLeft);
    // Taken before the output grows: an allocator may change errno.
    const int error = result == static_cast<std::size_t>(-1) ? errno : 0;
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (error == 0 || error == E2BIG) continue;
    // EILSEQ, or EINVAL for a sequence cut off at the end.
    const std::size_t skip = std::min(inLeft, std::max<std::size_t>(1, onBad(out, std::string_view(in, inLeft))));
    in += skip;
    inLeft -= skip;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  char* dst = buffer;
  std::size_t dstLeft = sizeof buffer;
  ::iconv(cd, nullptr, nullptr, &dst, &dstLeft);
  out.append(buffer, static_cast<std::size_t>(dst - buffer));
  return out;
}

}  // namespace ossmek
