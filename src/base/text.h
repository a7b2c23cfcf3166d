// Text measurement and cleaning for terminal output: display widths that ignore
// escape sequences, escape-sequence removal and width-safe cutting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovi::text {

// Decodes one code point at s[i]; advances i. Invalid bytes decode as U+FFFD, one byte each.
char32_t decodeRune(std::string_view s, size_t& i);
void appendRune(std::string& out, char32_t r);
std::vector<char32_t> toRunes(std::string_view s);

// Terminal columns of one code point: 2 for wide East Asian and emoji, 0 for combining
// marks and controls, 1 otherwise.
int runeWidth(char32_t r);

// What a character of text from outside becomes before it is drawn, so that the columns
// the interface counts are the columns a terminal fills. Terminals disagree on
// unassigned code points (often 2 columns where the interface counts 1) and on invisible
// format characters (some draw them, some reorder the line around bidi controls).
enum class RuneShown { Kept, Dropped, Replaced, LineBreak };
RuneShown runeShown(char32_t r);

// Length of the escape sequence starting at s[i] (s[i] == ESC); 1 for a lone ESC.
size_t escapeLength(std::string_view s, size_t i);

// Whether the text holds nothing but printable ASCII and escape sequences: every terminal
// measures such text as we do.
bool plainAscii(std::string_view s);

// Columns the text takes on a terminal; escape sequences cost nothing. Counts the
// widest line when the text has several.
int displayWidth(std::string_view s);

// Removes control sequences (ESC '[' optional '?' digits/';' one letter) and OSC
// sequences ended by BEL or ESC '\'.
std::string stripANSI(std::string_view s);

// The longest prefix of s that fits in width columns, never cutting an escape sequence
// or a character; escape sequences after the cut are kept so styles still reset.
std::string truncateToWidth(std::string_view s, int width);

// Replaces each invalid UTF-8 byte with U+FFFD.
std::string sanitizeUTF8(std::string_view s);
bool isValidUTF8(std::string_view s);

// Length of the longest prefix of at most max bytes that ends on a character boundary.
size_t utf8SafeCut(std::string_view s, size_t max);

// Splits at '\n' (a trailing '\n' gives a final empty piece, like the usual split).
std::vector<std::string> splitLines(std::string_view s);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string trimSpace(std::string_view s);

}  // namespace tovi::text
