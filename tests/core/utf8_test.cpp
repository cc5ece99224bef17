// UTF-8 text: the validity check the file readers rely on, repair and cutting.
#include "core/utf8.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, ValidityRejectsEveryMalformedForm) {
  struct Case {
    const char* text;
    bool valid;
  };
  // The texts are passed as C strings, so no row can hold a zero byte. The last literal is split
  // because a hex escape takes in every hex digit after it, and `b` is one.
  for (const Case& c : {Case{"", true}, Case{"plain ascii", true},
                        Case{"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x8E\x99", true},  // ä € 🎙
                        Case{"\xEF\xBF\xBD", true},                          // U+FFFD itself
                        Case{"\xC0\xAF", false},                             // overlong "/"
                        Case{"\xE0\x80\xAF", false},                         // overlong, 3 bytes
                        Case{"\xED\xA0\x80", false},                         // surrogate
                        Case{"\xF4\x90\x80\x80", false},                     // past U+10FFFF
                        Case{"ab\xE2\x82", false},                           // cut off at the end
                        Case{"\x80", false},                                 // lone continuation
                        Case{"a\xFF"
                             "b",
                             false}}) {
    EXPECT_EQ(utf8::is_valid(c.text), c.valid) << c.text;
  }
}

TEST(Utf8, LossyReplacesEachBadByteAndCutsCountCharacters) {
  EXPECT_EQ(utf8::lossy("a\xff"
                        "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A character cut short is not replaced as a whole: E2 and 82 each give their own U+FFFD, and
  // the `x` after them survives.
  EXPECT_EQ(utf8::lossy("\xE2\x82"
                        "x"),
            "\xEF\xBF\xBD\xEF\xBF\xBD"
            "x");
  EXPECT_EQ(utf8::lossy("\xC3\xA4"), "\xC3\xA4");
  // The count is in characters, not bytes: two characters are four bytes here.
  EXPECT_EQ(utf8::first_chars("äöü", 2), "äö");
  EXPECT_EQ(utf8::first_chars("ab", 5), "ab");
  // A bad byte counts as one character and stays unrepaired, so FF and `ä` make up the two.
  EXPECT_EQ(utf8::first_chars("\xFF"
                              "äb",
                              2),
            "\xFF"
            "ä");
}

}  // namespace
