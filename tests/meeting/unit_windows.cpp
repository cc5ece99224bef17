// The prompt window, the companion windows and the payload parameter "p".
#include <gtest/gtest.h>

#include "core/log_text.hpp"
#include "meeting/meeting_toast.hpp"
#include "meeting/recap.hpp"
#include "meeting/support.hpp"
#include "meeting/vorbereiten.hpp"

using meeting_toast::Json;
using meeting_toast::OJson;

namespace {

// Covers the prompt window, the two companion windows and the payload text they carry in their
// address. The first tests call the encoding and geometry functions directly with fixed inputs.
// The tests on the Windows fixture show, replace, resize and close windows in a headless app with
// a simulated monitor and clock, then read the result from the window's config, its address or the
// log. The payload goes in through a show call and is decoded again from "?p=", so both halves of
// the encoding are used there as well. The last test checks which link schemes are looked up at
// all.
TEST(PayloadParameter, RoundTripsUtf8WithUrlSafeAlphabetAndNoFill) {
  // Chosen so that the plain alphabet would need "+" and "/" and fill characters.
  const Json payloads[] = {
      Json{{"kind", "done"}, {"title", "Müller – Größe ÄÖÜ ß ✓"}, {"docId", 12}},
      Json{{"kind", "detected"}, {"title", "?>?>~~"}},
      Json{{"k", "a"}},
      Json::object(),
  };
  for (const auto& p : payloads) {
    auto enc = meeting_toast::encode_payload(OJson(p));
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc->find_first_of("+/="), std::string::npos) << *enc;
    auto back = meeting_toast::decode_payload(*enc);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p);
  }
  // Text outside the alphabet must give an empty result, not a partly decoded payload.
  EXPECT_FALSE(meeting_toast::decode_payload("not base64!"));
}

TEST(PayloadParameter, InvalidTextIsASerialisationError) {
  // The bytes 0xFF and 0xFE never occur in valid UTF-8. The JSON value accepts them when it is
  // built, so the failure first shows in encoding, where it has to come back as an error that
  // names the cause.
  OJson bad{{"title", std::string("\xff\xfe")}};
  auto enc = meeting_toast::encode_payload(bad);
  ASSERT_FALSE(enc);
  EXPECT_NE(enc.error().find("UTF-8"), std::string::npos);
}

TEST(PromptGeometry, HeightFollowsTheItemsAndPositionTheMonitor) {
  auto items = [](int n) {
    OJson list = OJson::array();
    for (int i = 0; i < n; ++i) list.push_back(OJson{{"id", std::to_string(i)}});
    return OJson{{"kind", "reminder"}, {"items", list}};
  };
  // One row is 104 high and each further one adds 76, up to three rows: 104 + 2 * 76 = 256. Five
  // items therefore stay at 256, and an empty list still gets the height of one row.
  EXPECT_EQ(meeting_toast::toast_height(items(0)), 104);
  EXPECT_EQ(meeting_toast::toast_height(items(1)), 104);
  EXPECT_EQ(meeting_toast::toast_height(items(2)), 180);
  EXPECT_EQ(meeting_toast::toast_height(items(3)), 256);
  EXPECT_EQ(meeting_toast::toast_height(items(5)), 256);
  // A missing list, a list of the wrong type and a payload that is no object all fall back to the
  // single-row height.
  EXPECT_EQ(meeting_toast::toast_height(OJson{{"kind", "detected"}}), 104);
  EXPECT_EQ(meeting_toast::toast_height(OJson{{"items", "x"}}), 104);
  EXPECT_EQ(meeting_toast::toast_height(OJson("text")), 104);

  using P = std::pair<double, double>;
  // Without a monitor a fixed position is used. With one, x is the right edge minus 436, which is
  // the window's width of 420 plus a gap of 16: 1920 - 436 = 1484.
  EXPECT_EQ(meeting_toast::toast_position(std::nullopt), (P{600, 44}));
  EXPECT_EQ(meeting_toast::toast_position(desktop::Monitor{0, 0, 1920, 1080, 1}), (P{1484, 44}));
  // A HiDPI monitor right of another one: physical pixels divided by the scale.
  EXPECT_EQ(meeting_toast::toast_position(desktop::Monitor{2560, 0, 2880, 1800, 2}),
            (P{1280 + 1440 - 436, 44}));
}

TEST(CompanionGeometry, CentredWithCapAndLowerBound) {
  struct Case {
    std::optional<desktop::Monitor> monitor;
    double recap_x, recap_y, recap_h, prep_x, prep_y, prep_h;
  };
  // Both windows are centred across, and down the screen they sit 20 above the centre: on 1440x900
  // the recap gets (1440 - 780) / 2 = 330 and (900 - 640) / 2 - 20 = 110. At a height of 700 the
  // recap is cut from 640 to 620, and the computed y of 20 is raised to 32. The second and third
  // rows agree because 2560x1400 at scale 2 is 1280x700 in logical units.
  const Case cases[] = {
      {desktop::Monitor{0, 0, 1440, 900, 1}, 330, 110, 640, 360, 120, 620},
      {desktop::Monitor{0, 0, 2560, 1400, 2}, 250, 32, 620, 280, 32, 620},
      {desktop::Monitor{0, 0, 1280, 700, 1}, 250, 32, 620, 280, 32, 620},
      {std::nullopt, 320, 80, 640, 320, 80, 620},
  };
  for (const auto& c : cases) {
    auto r = meeting_toast::companion_window(recap::kWindow, "P", c.monitor);
    EXPECT_EQ(r.x, c.recap_x);
    EXPECT_EQ(r.y, c.recap_y);
    EXPECT_EQ(r.height, c.recap_h);
    EXPECT_EQ(r.width, 780);
    auto v = meeting_toast::companion_window(vorbereiten::kWindow, "P", c.monitor);
    EXPECT_EQ(v.x, c.prep_x);
    EXPECT_EQ(v.y, c.prep_y);
    EXPECT_EQ(v.height, c.prep_h);
    EXPECT_EQ(v.width, 720);
  }
  // The second argument lands in "p" unchanged, so callers have to pass text that is already
  // encoded.
  auto r = meeting_toast::companion_window(recap::kWindow, "abc", std::nullopt);
  EXPECT_EQ(r.label, "recap");
  EXPECT_EQ(r.url, "recap/?p=abc");
  EXPECT_EQ(r.title, "Recap");
  EXPECT_EQ(r.min_width, 520);
  EXPECT_EQ(r.min_height, 420);
  auto v = meeting_toast::companion_window(vorbereiten::kWindow, "abc", std::nullopt);
  EXPECT_EQ(v.url, "vorbereiten/?p=abc");
  EXPECT_EQ(v.title, "Vorbereiten");
}

// The constructor body runs after the members are built, so the monitor is set before a test shows
// its first window. The positions expected below depend on its 1440x900.
class Windows : public ::testing::Test {
 protected:
  Windows() { rig.monitors->set(desktop::Monitor{0, 0, 1440, 900, 1}); }
  std::shared_ptr<shell::headless::HeadlessWindow> live(const std::string& label) {
    return m.t.window(label);
  }
  // Destroyed windows can still be listed by the backend, so they are left out of the count.
  int live_count(const std::string& label) {
    int n = 0;
    for (auto& w : m.t.backend->all_windows())
      if (w->label() == label && !w->destroyed()) ++n;
    return n;
  }
  // Call this only while a window with that label exists and has "?p=" in its address. A payload
  // that does not decode becomes a null value, which makes the caller's comparison fail.
  Json payload_of(const std::string& label) {
    auto url = m.t.app.window(label)->url();
    return meeting_toast::decode_payload(url.substr(url.find("?p=") + 3)).value_or(Json());
  }

  desktop::sim::Rig rig;
  // Shared with the platform, so a test can count the sleeps of the code it runs and hook into
  // them.
  std::shared_ptr<desktop::sim::InstantClock> clock =
      std::make_shared<desktop::sim::InstantClock>();
  // Must stay below the other two members: they are initialised in order of declaration, and this
  // initialiser uses both.
  meeting_test::MeetingApp m{rig.platform(clock)};
};

TEST_F(Windows, PromptIsAFloatingWindowThatNeverTakesFocus) {
  ASSERT_TRUE(meeting_toast::meeting_toast_show(m.t.app, m.platform(), Json{{"kind", "detected"}}));
  auto w = m.t.app.window("meeting-toast");
  ASSERT_TRUE(w);
  auto c = w->config();
  EXPECT_EQ(c.width, 420);
  EXPECT_EQ(c.height, 104);
  EXPECT_EQ(c.x, 1440 - 436);
  EXPECT_EQ(c.y, 44);
  EXPECT_TRUE(c.url.starts_with("meeting-toast/?p="));
  EXPECT_FALSE(c.decorations);
  EXPECT_FALSE(c.shadow);
  EXPECT_TRUE(c.transparent);
  EXPECT_FALSE(c.resizable);
  EXPECT_TRUE(c.always_on_top);
  EXPECT_TRUE(c.visible_on_all_workspaces);
  EXPECT_TRUE(c.skip_taskbar);
  EXPECT_FALSE(c.focus);
  EXPECT_FALSE(c.focusable) << "a click does not take the focus";
  EXPECT_TRUE(c.accept_first_mouse);
  EXPECT_FALSE(c.background_throttling);
  // Polled, so the check also holds when the backend records the call only after the show has
  // returned.
  ASSERT_TRUE(meeting_test::eventually([&] {
    auto calls = live("meeting-toast")->calls();
    return std::find(calls.begin(), calls.end(), "set_visible_on_all_workspaces") != calls.end();
  }));
}

TEST_F(Windows, ShowingAgainReplacesTheWindow) {
  // The value of "n" tells the two payloads apart, which proves that the remaining window is the
  // second one and not the first left standing.
  ASSERT_TRUE(meeting_toast::meeting_toast_show(m.t.app, m.platform(),
                                                Json{{"kind", "detected"}, {"n", 1}}));
  ASSERT_TRUE(
      meeting_toast::meeting_toast_show(m.t.app, m.platform(), Json{{"kind", "done"}, {"n", 2}}));
  EXPECT_EQ(live_count("meeting-toast"), 1);
  EXPECT_EQ(payload_of("meeting-toast")["n"], 2);

  ASSERT_TRUE(recap::recap_show(m.t.app, m.platform(), Json{{"docId", 1}}));
  ASSERT_TRUE(recap::recap_show(m.t.app, m.platform(), Json{{"docId", 2}, {"titel", "Weekly"}}));
  EXPECT_EQ(live_count("recap"), 1);
  EXPECT_EQ(payload_of("recap")["docId"], 2);
  auto c = m.t.app.window("recap")->config();
  EXPECT_EQ(c.x, 330);
  EXPECT_EQ(c.y, 110);
  EXPECT_EQ(c.height, 640);
  // The position functions have to agree with where the windows are really placed on the same
  // monitor.
  EXPECT_EQ(recap::mittige_position(m.platform()), (std::pair{330.0, 110.0}));
  EXPECT_EQ(vorbereiten::mittige_position(m.platform()), (std::pair{360.0, 120.0}));

  ASSERT_TRUE(
      vorbereiten::vorbereiten_show(m.t.app, m.platform(), Json{{"event", {{"title", "Plan"}}}}));
  EXPECT_EQ(live_count("vorbereiten"), 1);
  vorbereiten::vorbereiten_close(m.t.app);
  recap::recap_close(m.t.app);
  meeting_toast::meeting_toast_close(m.t.app);
  // Closing may finish after the calls return, so the sum of live windows is awaited.
  ASSERT_TRUE(meeting_test::eventually([&] {
    return live_count("vorbereiten") + live_count("recap") + live_count("meeting-toast") == 0;
  }));
  meeting_toast::meeting_toast_close(m.t.app);  // nothing to close
}

// The recap and preparation lines write the title in the one form the uploaded log tail hides.
TEST_F(Windows, ShownTitlesStandInTheFormTheTailHides) {
  test_support::LogCapture log({"app_lib::recap", "app_lib::vorbereiten"});
  // Each title strains the quoted form differently: inner quotes, typographic quotes, a line
  // break, a final backslash that could escape the closing quote, and great length.
  const std::string titles[] = {"Geheim",   "Geheim \"Q3\"",
                                "„Geheim“", "Geheim\nzwei",
                                "Geheim\\", "Geheim " + std::string(3000, 'g')};
  for (const auto& title : titles) {
    ASSERT_TRUE(recap::recap_show(m.t.app, m.platform(), Json{{"docId", 3}, {"titel", title}}));
    ASSERT_TRUE(
        vorbereiten::vorbereiten_show(m.t.app, m.platform(), Json{{"event", {{"title", title}}}}));
  }
  EXPECT_EQ(log.count("RECAP Fenster zeigen — doc=3 titel=\""), std::size(titles));
  EXPECT_EQ(log.count("VORBEREITEN Fenster zeigen — titel=\""), std::size(titles));
  // Every captured line must end in the hidden title. A raw line break in a title would leave a
  // line without that ending and fail here.
  for (const auto& line : log.lines()) {
    const auto hidden = log_text::hide_titles(line, "<redigiert>");
    EXPECT_EQ(hidden.find("Geheim"), std::string::npos) << hidden;
    EXPECT_TRUE(hidden.ends_with("titel=\"<redigiert>\"")) << hidden;
  }
}

TEST_F(Windows, TwoPromptsOfOnePollEndWithTheNewerShownWhateverOrderTheyArrive) {
  const auto first = meeting_toast::reserve_show();
  const auto second = meeting_toast::reserve_show();
  // The newer reservation is shown first. The older one then arrives late, reports success and
  // leaves the window with n = 2 alone.
  ASSERT_TRUE(meeting_toast::meeting_toast_show(
      m.t.app, m.platform(), meeting_toast::OJson{{"kind", "detected"}, {"n", 2}}, second));
  ASSERT_TRUE(meeting_toast::meeting_toast_show(
      m.t.app, m.platform(), meeting_toast::OJson{{"kind", "detected"}, {"n", 1}}, first));
  EXPECT_EQ(live_count("meeting-toast"), 1);
  EXPECT_EQ(payload_of("meeting-toast")["n"], 2);
  // A later prompt replaces it as before.
  ASSERT_TRUE(
      meeting_toast::meeting_toast_show(m.t.app, m.platform(), Json{{"kind", "done"}, {"n", 3}}));
  // This show had no reservation made beforehand and still counts as newer than both.
  EXPECT_EQ(payload_of("meeting-toast")["n"], 3);
}

TEST_F(Windows, LingeringWindowIsDestroyedAgainAndTheBuildRetried) {
  ASSERT_TRUE(meeting_toast::meeting_toast_show(m.t.app, m.platform(), Json{{"kind", "detected"}}));
  auto old = live("meeting-toast");
  old->set_failing(true);  // its tear-down does not get through yet
  // Runs inside the retry loop's sleeps and acts on the second only. The empty main-thread task
  // has to come before the failure is lifted, or destroy messages still waiting could succeed and
  // shorten the retries.
  clock->on_sleep = [&](int n) {
    if (n != 2) return;
    m.t.on_main([] {});  // the destroy messages sent so far have failed
    old->set_failing(false);
  };
  // Attempts 1-3 find the old window; the destroy after the third gets through.
  ASSERT_TRUE(meeting_toast::meeting_toast_show(m.t.app, m.platform(), Json{{"kind", "done"}}));
  // Three failed attempts are each followed by a sleep, 180 ms together, and the fourth builds the
  // window.
  EXPECT_EQ(clock->sleeps(), 3);
  EXPECT_EQ(clock->elapsed(), std::chrono::milliseconds(180));
  EXPECT_EQ(payload_of("meeting-toast")["kind"], "done");
}

TEST_F(Windows, BuildGivesUpAfterTenAttempts) {
  meeting_test::LogCapture log("app_lib::recap");
  ASSERT_TRUE(recap::recap_show(m.t.app, m.platform(), Json{{"docId", 5}}));
  // Never lifted, so the old window keeps its label through all the attempts.
  live("recap")->set_failing(true);
  auto r = recap::recap_show(m.t.app, m.platform(), Json{{"docId", 6}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("already exists"), std::string::npos);
  // Ten attempts have nine pauses between them; none follows the last.
  EXPECT_EQ(clock->sleeps(), 9);
  // A payload without a title is logged with a bare question mark instead of a quoted text.
  EXPECT_TRUE(log.contains("RECAP Fenster zeigen — doc=6 titel=?"));
  EXPECT_TRUE(log.contains("RECAP Fenster-Build fehlgeschlagen: "));

  // Any other error ends at once.
  m.t.backend->fail_create_label = "vorbereiten";
  auto v = vorbereiten::vorbereiten_show(m.t.app, m.platform(), Json{{"event", {{"title", "X"}}}});
  ASSERT_FALSE(v);
  // The count is still that of the recap, so the failed creation did not sleep once.
  EXPECT_EQ(clock->sleeps(), 9);
}

TEST_F(Windows, ResizeClampsAndNeedsAWindow) {
  EXPECT_TRUE(meeting_toast::meeting_toast_resize(m.t.app, 300));  // no window: nothing
  ASSERT_TRUE(meeting_toast::meeting_toast_show(m.t.app, m.platform(), Json{{"kind", "detected"}}));
  // Heights are held between 104 and 480, and values within that range keep their fraction. The
  // width stays as it was.
  for (auto [asked, got] : {std::pair{50.0, 104.0}, {900.0, 480.0}, {222.5, 222.5}}) {
    ASSERT_TRUE(meeting_toast::meeting_toast_resize(m.t.app, asked));
    auto c = m.t.app.window("meeting-toast")->config();
    EXPECT_EQ(c.width, 420);
    EXPECT_EQ(c.height, got);
  }
}

TEST(SchemeProbe, TrailingColonsIgnoredAndMalformedSchemesRefused) {
  desktop::sim::Urls urls;
  urls.add_scheme("msteams");
  EXPECT_TRUE(meeting_toast::url_scheme_handled(urls, "msteams:"));
  EXPECT_TRUE(meeting_toast::url_scheme_handled(urls, "msteams"));
  EXPECT_TRUE(meeting_toast::url_scheme_handled(urls, "msteams::"));
  EXPECT_FALSE(meeting_toast::url_scheme_handled(urls, "zoommtg"));
  // Remembered to show that the malformed names below are refused before any lookup, not merely
  // found to have no handler.
  const auto asked = urls.probed().size();
  for (const char* bad : {"", ":", "1msteams", "ms teams", "msteams/x", "../msteams", "ms%74eams",
                          "-x", "m\xc3\xa4il", "a\nb"})
    EXPECT_FALSE(meeting_toast::url_scheme_handled(urls, bad)) << bad;
  EXPECT_EQ(urls.probed().size(), asked);
  EXPECT_FALSE(meeting_toast::url_scheme_handled(urls, "x-a+b.c"));  // well-formed: asked
  EXPECT_EQ(urls.probed().back(), "x-a+b.c");
}

}  // namespace
