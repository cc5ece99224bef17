// Outside text that reaches the opener check, the path globs and the log.
#include <gtest/gtest.h>

#include <string>

#include "core/log_text.hpp"
#include "core/opener_rule.hpp"

namespace {

TEST(OpenerRule, PrefixesAndLongAddresses) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://a", true},
      {"mailto:x@y", true},
      {"zoommtg://zoom.us/join", true},
      {"https://", false},
      {"https://\nx", false},
      {"HTTPS://a", false},
      {" https://a", false},
      {"javascript:alert(1)", false},
      {"https://" + std::string(200000, 'a'), true},  // one pass, no recursion
      {std::string(200000, 'h'), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(opener_rule::allows(c.url), c.allowed) << c.url.substr(0, 40);
}

TEST(LogText, EscapesAndCaps) {
  struct Case {
    std::string in;
    std::size_t cap;
    std::string out;
  };
  // The cap and the number after the ellipsis count bytes. "ää" has four; a cap of 3 falls inside
  // the second letter, so two are kept and (+2) is reported. The NUL row passes its length, 9, as
  // the literal would otherwise end at the NUL.
  const std::vector<Case> cases = {
      {"plain", 100, "plain"},
      {"a\nb\r\n[2026-01-01][00:00:00][INFO][app_lib] forged", 200,
       "a\\nb\\r\\n[2026-01-01][00:00:00][INFO][app_lib] forged"},
      {std::string("nul\0bell\a", 9), 100, "nul\\x00bell\\x07"},
      {"\x1b[31mred", 100, "\\x1b[31mred"},
      {"abcdef", 3, "abc…(+3)"},
      {"ää", 3, "ä…(+2)"},  // never cuts inside a character
  };
  for (const auto& c : cases) EXPECT_EQ(log_text::escaped(c.in, c.cap), c.out);
  // Everything from the "?" or "#" on is dropped, so what a query or fragment carries stays out of
  // the log.
  EXPECT_EQ(log_text::address("marlix://localhost/recap/?p=eyJzZWNyZXQiOjF9"),
            "marlix://localhost/recap/");
  EXPECT_EQ(log_text::address("https://zoom.us/j/1#pwd=x"), "https://zoom.us/j/1");
}

}  // namespace
