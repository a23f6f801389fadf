// A line of the HTTP library's as the server writes it: the library's own
// words, and of what it quotes only what is known to be the library's or
// the system's (a constant text of the library's own, a socket error, a
// reason of the system's). The rest (a
// request's target, a header, a method: what a client sent) is left out
// as "[...]", so that no client chooses the words of a line, nor makes
// lines of words of its own.
#pragma once

#include <cstdarg>
#include <string>

namespace scoreserver {

inline constexpr char kLeftOut[] = "[...]";

// `format` and `arguments` as the library hands them to its logger (a
// printf format of its own). A conversion not known here ends the
// rendering: the rest of the format is written as it stands, and no
// argument is read past it.
std::string LibraryWords(const char* format, va_list arguments);
// Finds the library's loaded image, the one that holds `inside` (a text
// or a function of the library's own): once, before its threads start.
void KnowLibraryImage(const void* inside);
// Whether `text` is a constant text of the library's own: it lies, with
// its end, in a read-only part of the library's loaded image.
bool LibrarysOwnText(const char* text);

}  // namespace scoreserver
