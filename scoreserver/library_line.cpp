#include "library_line.h"

#include <link.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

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

// The read-only parts of the library's loaded image: where its constant
// texts lie (its reasons for closing a connection, say, which it quotes
// through "%s"). No byte a client sent is ever there: those are read into
// memory the library writes. Set once, before the library's threads start.
using Span = std::pair<uintptr_t, uintptr_t>;  // [from, to)
std::vector<Span> gLibraryImage;

}  // namespace

void KnowLibraryImage(const void* inside) {
  struct Search {
    uintptr_t inside;
    std::vector<Span> spans;
  } search{reinterpret_cast<uintptr_t>(inside), {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* const s = static_cast<Search*>(data);
        bool holds = false;
        std::vector<Span> readOnly;
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD) continue;
          const uintptr_t from = info->dlpi_addr + segment.p_vaddr, to = from + segment.p_memsz;
          if (s->inside >= from && s->inside < to) holds = true;
          if (!(segment.p_flags & PF_W)) readOnly.emplace_back(from, to);
        }
        if (!holds) return 0;
        s->spans = std::move(readOnly);
        return 1;
      },
      &search);
  gLibraryImage = std::move(search.spans);
}

bool LibrarysOwnText(const char* text) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(text);
  for (const auto& [from, to] : gLibraryImage)
    if (at >= from && at < to && std::memchr(text, '\0', to - at)) return true;
  return false;
}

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
      said += quoted && (LibrarysOwnText(quoted) || SystemErrors().count(quoted) || LibrarySocketError(quoted))
                   ? quoted
                   : kLeftOut;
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
