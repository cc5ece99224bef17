// UTF-8 text: checking, decoding, replacing what is not UTF-8, cutting after whole characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

// Length of the valid UTF-8 sequence at text[i], its code point in `cp`; 0 when the bytes
// there are not valid UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
std::size_t decode(std::string_view text, std::size_t i, char32_t& cp);
// Whether the whole text is valid UTF-8.
bool is_valid(std::string_view text);
// The text with every byte that does not start a valid sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);
// The first n characters (code points) of a UTF-8 text; an invalid byte counts as one.
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace utf8
