// Records of the upload: credentials, server answers, progress payloads, the stored session,
// and the metadata texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "upload/metadata.hpp"
#include "upload/text.hpp"
#include "upload/types.hpp"
#include "upload/upload.hpp"

namespace {

using upload::Json;

// The request is accepted as an object, whose unknown keys are ignored, or as a three-string array
// read by position: address, key, user.
TEST(UploadRequest, ObjectAndArrayFormsAndRejections) {
  auto obj = upload::parse_upload_request(
      Json::parse(R"({"apiUrl":"http://a","apiKey":"k","userId":"u@x","extra":1})"));
  ASSERT_TRUE(obj.has_value()) << obj.error();
  EXPECT_EQ(obj->api_url, "http://a");
  EXPECT_EQ(obj->api_key, "k");
  EXPECT_EQ(obj->user_id, "u@x");

  auto arr = upload::parse_upload_request(Json::parse(R"(["http://a","k","u@x"])"));
  ASSERT_TRUE(arr.has_value()) << arr.error();
  EXPECT_EQ(arr->user_id, "u@x");

  struct Bad {
    const char* text;
    const char* fragment;
  };
  // Each fragment ties the rejection to its cause: an absent or mistyped field must be named, a
  // two-element array must mention the expected 3, and a bare string must hear that an object is
  // wanted.
  for (const Bad& b :
       {Bad{R"({"apiUrl":"a","apiKey":"k"})", "userId"},
        Bad{R"({"apiUrl":"a","apiKey":1,"userId":"u"})", "apiKey"}, Bad{R"(["a","k"])", "3"},
        Bad{R"(["a","k",3])", "string"}, Bad{R"("text")", "object"}}) {
    auto r = upload::parse_upload_request(Json::parse(b.text));
    ASSERT_FALSE(r.has_value()) << b.text;
    EXPECT_NE(r.error().find(b.fragment), std::string::npos) << r.error();
  }
  // The repeated key goes in as raw text through the text entry point, and the error must name the
  // field instead of letting either value win.
  auto dup = upload::parse_upload_request_text(
      R"({"apiUrl":"a","apiKey":"k","userId":"u","apiKey":"other"})");
  ASSERT_FALSE(dup.has_value());
  EXPECT_NE(dup.error().find("duplicate field `apiKey`"), std::string::npos);
  EXPECT_EQ(upload::to_json(*obj),
            Json::parse(R"({"apiUrl":"http://a","apiKey":"k","userId":"u@x"})"));
}

TEST(UploadResponse, RequiredKeysDefaultFlagAndStopResultOrder) {
  auto r = upload::parse_upload_response(
      R"({"transcript":"t","markdown_path":"/m.md","audio_path":"/a.wav","x":1})");
  ASSERT_TRUE(r.has_value()) << r.error();
  // An absent flag reads as false, while the unknown key x is ignored.
  EXPECT_FALSE(r->ingest_triggered);
  // Comparing dumped text makes key order part of the check: both paths come before the
  // transcript, unlike in the input.
  EXPECT_EQ(
      upload::stop_result_json(*r).dump(),
      R"({"markdown_path":"/m.md","audio_path":"/a.wav","transcript":"t","ingest_triggered":false})");

  auto missing = upload::parse_upload_response(R"({"transcript":"t","audio_path":"a"})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("markdown_path"), std::string::npos);
  // The flag may be left out, but when present it must have the right type; a string does not fall
  // back to the default.
  auto typed = upload::parse_upload_response(
      R"({"transcript":"t","markdown_path":"m","audio_path":"a","ingest_triggered":"yes"})");
  ASSERT_FALSE(typed.has_value());
  EXPECT_NE(typed.error().find("ingest_triggered"), std::string::npos);
  EXPECT_FALSE(upload::parse_upload_response("not json").has_value());
}

TEST(UploadProgress, PayloadKeys) {
  upload::UploadProgress p{5, 10, 50, std::nullopt, std::nullopt};
  // The two unset optionals differ: session_path is written as null, resumed_from is left out
  // entirely.
  EXPECT_EQ(upload::to_json(p).dump(), R"({"bytes":5,"total":10,"pct":50,"session_path":null})");
  p.session_path = "/r/s";
  // Zero counts as a set value, so the key must appear; testing the number for truth instead of
  // presence would drop it.
  p.resumed_from = 0;
  EXPECT_EQ(upload::to_json(p).dump(),
            R"({"bytes":5,"total":10,"pct":50,"session_path":"/r/s","resumed_from":0})");
}

TEST(UploadState, CompactFormAndStrictReading) {
  EXPECT_EQ(upload::to_text({"abc", "http://h"}), R"({"upload_id":"abc","api_url":"http://h"})");
  struct Case {
    const char* text;
    bool ok;
  };
  // Extra keys and any key order are tolerated, but a missing, mistyped or repeated field, a
  // non-object and empty text all yield no state.
  for (const Case& c :
       {Case{R"({"upload_id":"a","api_url":"b","other":3})", true},
        Case{R"({"api_url":"b","upload_id":"a"})", true}, Case{R"({"upload_id":"a"})", false},
        Case{R"({"upload_id":1,"api_url":"b"})", false},
        Case{R"({"upload_id":"a","api_url":"b","upload_id":"c"})", false}, Case{R"([1])", false},
        Case{"", false}}) {
    EXPECT_EQ(upload::parse_upload_state(c.text).has_value(), c.ok) << c.text;
  }
}

TEST(Metadata, TimesDurationsAndLevels) {
  using namespace std::chrono;
  sys_days day = year{2025} / March / 4;
  auto t = system_clock::time_point(day + 9h + 15min);
  // 3723042 ms is 1 h 2 min 3.042 s, yet the text stays in plain seconds with three decimals.
  EXPECT_EQ(upload::meta::duration_seconds(t, t + 3723042ms), "3723.042");
  // 999 µs is cut down to whole milliseconds, not rounded up to 0.001.
  EXPECT_EQ(upload::meta::duration_seconds(t, t + 999us), "0.000");
  // With the end before the start, the whole-second part is zero and carries no sign, so the minus
  // must be written separately from it.
  EXPECT_EQ(upload::meta::duration_seconds(t + 500ms, t), "-0.500");

  EXPECT_EQ(upload::meta::level_text(-23.5f), "-23.5");
  // The float nearest to -0.1 shows extra digits once widened to double, so the text has to be the
  // short float form.
  EXPECT_EQ(upload::meta::level_text(-0.1f), "-0.1");
  EXPECT_EQ(upload::meta::level_text(-std::numeric_limits<float>::infinity()), "-inf");

  upload::Recording rec;
  rec.title = "Weekly";
  rec.mic_sample_rate = 48000;
  rec.sys_sample_rate = 44100;
  rec.started_at = t;
  rec.ended_at = t + 61500ms;
  Json f = upload::metadata_fields(rec);
  // Numbers travel as strings and empty device names are kept, but the peak levels, not set yet,
  // have no key at all.
  EXPECT_EQ(f, Json::parse(R"({"title":"Weekly","mic_device":"","sys_device":"",
      "mic_sample_rate":"48000","sys_sample_rate":"44100","duration_seconds":"61.500",
      "started_at":"2025-03-04T09:15:00+00:00"})"));
  rec.mic_peak_dbfs = -12.25f;
  rec.sys_peak_dbfs = -std::numeric_limits<float>::infinity();
  f = upload::metadata_fields(rec);
  EXPECT_EQ(f["mic_peak_dbfs"], "-12.25");
  EXPECT_EQ(f["sys_peak_dbfs"], "-inf");
}

TEST(Text, AddressesReasonsSizesAndRedaction) {
  EXPECT_EQ(upload::text::trim_base("http://h/api//"), "http://h/api");
  EXPECT_EQ(upload::text::trim_base("http://h"), "http://h");
  EXPECT_EQ(upload::text::status_line(500), "500 Internal Server Error");
  EXPECT_EQ(upload::text::status_line(413), "413 Payload Too Large");
  // A code without a known reason phrase gives the bare number, with no trailing space.
  EXPECT_EQ(upload::text::status_line(599), "599");
  // 1572864 / 1048576 = 1.5, so the unit is 1024 * 1024 bytes.
  EXPECT_EQ(upload::text::mb(1572864), "1.5");
  EXPECT_EQ(upload::text::redact("key=s3cr3t and s3cr3t", "s3cr3t"), "key=*** and ***");
}

}  // namespace
