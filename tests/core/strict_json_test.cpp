// Strict JSON reading: a key given twice is refused at any depth, nothing else is.
#include "core/strict_json.hpp"

#include <gtest/gtest.h>

namespace {

TEST(StrictJson, RefusesAKeyGivenTwiceInOneObjectOnly) {
  struct Case {
    const char* text;
    const char* error;
  };  // error empty: accepted
  // The first row repeats `a` in four different objects and passes, since a key counts as given
  // twice just within one object. The last row holds two repeats and reports `b`: its second `b`
  // comes before the second `a`, so the first repeat met in reading order names the error.
  for (const Case& c : {Case{R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})", ""},
                        Case{R"({"a":1,"a":2})", "duplicate field `a`"},
                        Case{R"({"x":{"k":1,"j":2,"k":3}})", "duplicate field `k`"},
                        Case{R"([{"k":1},{"k":2,"k":2}])", "duplicate field `k`"},
                        Case{R"({"a":1,"b":2,"b":3,"a":4})", "duplicate field `b`"}}) {
    auto r = strict_json::parse(c.text);
    if (*c.error == '\0')
      EXPECT_TRUE(r) << c.text << " -> " << r.error();
    else
      EXPECT_EQ(r ? std::string("accepted") : r.error(), c.error) << c.text;
  }
  // Text that breaks off fails as a syntax error, not as a duplicate. The test looks for a part of
  // the message, so the detail around it may vary.
  auto broken = strict_json::parse(R"({"a":)");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("parse error"), std::string::npos) << broken.error();
}

TEST(StrictJson, FieldErrorsAreWordedAlike) {
  EXPECT_EQ(strict_json::missing_field("userId"), "missing field `userId`");
  EXPECT_EQ(strict_json::invalid_type("duration_seconds", "f64"),
            "invalid type for `duration_seconds`: expected f64");
  EXPECT_EQ(strict_json::want_string(nlohmann::json("t"), "title").value(), "t");
  EXPECT_EQ(strict_json::want_string(nlohmann::json(5), "title").error(),
            "invalid type for `title`: expected a string");
}

}  // namespace
