#include "library_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>

#include "library_words.h"

namespace scoreserver {
namespace {

// The texts of the system's error numbers, which the library's lines
// quote after what failed (besides its own words for a socket's errors,
// library_words.h).
const std::set<std::string_view>& SystemErrors() {
  static const std::set<std::string_view>* const known = [] {
    auto* texts = new std::set<std::string_view>;
    for (int error = 0; error < 256; ++error)
      if (const char* text = strerrordesc_np(error)) texts->insert(text);
    return texts;
  }();
  return *known;
}

}  // namespace

std::string LibraryWords(const char* format, va_list arguments) {
  va_list from;
  va_copy(from, arguments);
  std::string said;
  const char* at = format ? format : "";
  while (*at) {
    if (*at != '%') {
      said += *at++;
      continue;
    }
    // A conversion: %[flags][width][.precision][length]letter, widths and
    // precisions as digits only.
    const char* const begin = at++;
    at += std::strspn(at, "-+ #0");
    at += std::strspn(at, "0123456789");
    if (*at == '.') {
      ++at;
      at += std::strspn(at, "0123456789");
    }
    std::string_view length(at, std::strspn(at, "hlz"));
    at += length.size();
    const char letter = *at;
    const std::string spec(begin, static_cast<size_t>(at - begin) + (letter ? 1 : 0));
    char text[64];
    int n = -1;
    if (letter == '%' && spec == "%%") {
      n = std::snprintf(text, sizeof text, "%%");
    } else if (letter == 's' && length.empty()) {
      const char* const quoted = va_arg(from, const char*);
      said += quoted && (SystemErrors().count(quoted) || LibrarySocketError(quoted)) ? quoted : kLeftOut;
      ++at;
      continue;
    } else if (letter && std::strchr("diuxXc", letter) && (letter != 'c' || length.empty())) {
      const bool isSigned = letter == 'd' || letter == 'i' || letter == 'c';
      if (length.empty() || length == "h" || length == "hh") {
        n = isSigned ? std::snprintf(text, sizeof text, spec.c_str(), va_arg(from, int))
                     : std::snprintf(text, sizeof text, spec.c_str(), va_arg(from, unsigned));
      } else if (length == "l") {
        n = isSigned ? std::snprintf(text, sizeof text, spec.c_str(), va_arg(from, long))
                     : std::snprintf(text, sizeof text, spec.c_str(), va_arg(from, unsigned long));
      } else if (length == "ll") {
        n = isSigned ? std::snprintf(text, sizeof text, spec.c_str(), va_arg(from, long long))
                     : std::snprintf(text, sizeof text, spec.c_str(), va_arg(from, unsigned long long));
      } else if (length == "z") {
        n = isSigned ? std::snprintf(text, sizeof text, spec.c_str(), va_arg(from, long))
                     : std::snprintf(text, sizeof text, spec.c_str(), va_arg(from, size_t));
      }
    }
    if (n < 0) {  // not known here: the rest as it stands
      said += begin;
      break;
    }
    said.append(text, std::min(static_cast<size_t>(n), sizeof text - 1));
    ++at;
  }
  va_end(from);
  return said;
}

}  // namespace scoreserver
