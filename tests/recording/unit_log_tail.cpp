// The log as the pages get it: the tail, its redaction, the path and showing the folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "helpers.hpp"
#include "recording/log_access.hpp"
#include "support/test_app.hpp"

using namespace rectest;

namespace {

struct HomeAs {
  std::string old;
  explicit HomeAs(const char* home) {
    if (auto* h = std::getenv("HOME")) old = h;
    ::setenv("HOME", home, 1);
  }
  ~HomeAs() { ::setenv("HOME", old.c_str(), 1); }
};

TEST(LogTail, RedactsTitlesDocumentsAndTheHomeFolder) {
  HomeAs home("/home/anna");
  struct Case {
    const char* line;
    const char* want;
  };
  const Case cases[] = {
      {R"(REC start angefordert — titel="Weekly", mic=None)",
       R"(REC start angefordert — titel="<redigiert>", mic=None)"},
      {R"(a titel="Weekly" b titel="Retro")", R"(a titel="<redigiert>" b titel="<redigiert>")"},
      {R"(titel="Q3 \"Plan\" \\" [offen])", R"(titel="<redigiert>" [offen])"},
      // a line cut while its title was written hides the rest of it
      {R"(titel="ohne Ende)", R"(titel="<redigiert>)"},
      {R"(titel="ohne Ende \")", R"(titel="<redigiert>)"},
      {R"(titel= "Abstand")", R"(titel= "Abstand")"},
      {"REC Upload OK nach 3.0s → /docs/2025/Plan.md",
       "REC Upload OK nach 3.0s → /docs/2025/<redigiert>.md"},
      {"open /home/anna/Documents/Plan.md now", "open /home/<user>/Documents/<redigiert>.md now"},
      {"x/.md", "x/<redigiert>.md"},
      {"Plan.md without a folder", "Plan.md without a folder"},
      {"/home/annabel/x and /home/anna", "/home/annabel/x and /home/<user>"},
      {"a/one.md then b/two.md", "a/one.md then b/<redigiert>.md"},
      // Recording folders are named after the title's lower-case slug: hidden behind their
      // session folder wherever a path names them.
      {"mixed → "
       "/home/anna/.cache/marlix/recordings/session-20261217T090000/2026-12-17-090000-q3-plan-acme/"
       "mixed.wav",
       "mixed → "
       "/home/<user>/.cache/marlix/recordings/session-20261217T090000/<redigiert>/mixed.wav"},
      {"wav writer create '/r/session-20261217T090000/2026-12-17-090000-geheim/mic.wav': No space",
       "wav writer create '/r/session-20261217T090000/<redigiert>/mic.wav': No space"},
      {"REC Upload FEHLGESCHLAGEN nach 1.0s: open /r/session-1/2026-12-17-090000-geheim-2/sys.wav: "
       "gone",
       "REC Upload FEHLGESCHLAGEN nach 1.0s: open /r/session-1/<redigiert>/sys.wav: gone"},
      {"Recording titel=\"Geheim\" started → /r/session-1/2026-12-17-090000-geheim (mic=x)",
       "Recording titel=\"<redigiert>\" started → /r/session-1/<redigiert> (mic=x)"},
      {"REC Session-Ordner: /r/session-20261217T090000",
       "REC Session-Ordner: /r/session-20261217T090000"},
      // Page lines: JSON-shaped, with titles and a join link whose parameters hold its password.
      {R"(REC-UI TOAST Klick: {"kind":"join","title":"Übernahme Nordlicht","url":"https://zoom.us/j/123?pwd=abc#x"})",
       R"(REC-UI TOAST Klick: {"kind":"join","title":"<redigiert>","url":"https://zoom.us/j/123?<redigiert>"})"},
      {R"(REC-UI x {"title" : "a \"b\" c", "n": 1})",
       R"(REC-UI x {"title" : "<redigiert>", "n": 1})"},
      {"REC-UI Link https://meet.example.org/abc?pwd=geheim offen",
       "REC-UI Link https://meet.example.org/abc?<redigiert> offen"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_access::redact_line(c.line), c.want) << c.line;
}

TEST(LogTail, CutsAtAWholeLineAndACharacterBoundary) {
  TempDir t;
  auto file = t.path / "marlix.log";
  struct Case {
    std::string content;
    std::optional<std::uint64_t> max;
    std::string want;
  };
  std::string thousand;
  for (int i = 0; i < 10; ++i) thousand += std::string(99, char('a' + i)) + "\n";  // 1000 bytes
  const std::string umlauts = "erste\nzweite ä\ndritte\n";  // "ä" is two bytes at 13..14
  const Case cases[] = {
      // a cut that lands on a line start keeps that line
      {thousand, 100, std::string(99, 'j')},
      {thousand, 200, std::string(99, 'i') + "\n" + std::string(99, 'j')},
      {"aaaa\nbbbb\ncccc\n", 7, "cccc"},
      {thousand, 150, std::string(99, 'j')},
      {thousand, 201, std::string(99, 'i') + "\n" + std::string(99, 'j')},
      {thousand, std::nullopt, thousand.substr(0, 999)},
      {thousand, 0, ""},
      {"one\r\ntwo\r\n", std::nullopt, "one\ntwo"},
      {"no newline at the end", 8, " the end"},
      {"", std::nullopt, ""},
      // cut inside "ä": skip the rest of the character, then start after the next line break
      {umlauts, umlauts.size() - 14, "dritte"},
      {"ab\ncd\nef\n", 6, "cd\nef"},
      // a cut on the line break itself starts at the line after it
      {"ab\ncd\nef\n", 7, "cd\nef"},
      {"ab\ncd\nef\n", 5, "ef"},
  };
  for (const auto& c : cases) {
    write_file(file, c.content);
    auto r = log_access::tail_file(file, c.max);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.want) << "max " << (c.max ? std::to_string(*c.max) : "none");
  }
}

TEST(LogTail, MissingFileIsEmptyAndBrokenTextIsAnError) {
  TempDir t;
  EXPECT_EQ(log_access::tail_file(t.path / "none.log", std::nullopt).value(), "");
  write_file(t.path / "bad.log", "ok\n\xff\xfe\n");
  auto r = log_access::tail_file(t.path / "bad.log", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("read " + (t.path / "bad.log").string() + ": ", 0), 0u);
}

TEST(LogCommands, PathTailAndRevealThroughTheOpener) {
  shell::headless::TestApp t;
  auto dir = t.app.paths().log_dir;
  EXPECT_EQ(log_access::rec_log_path(t.app), (dir / "marlix.log").string());
  EXPECT_EQ(log_access::rec_log_tail(t.app, std::nullopt).value(), "");
  write_file(dir / "marlix.log", "[x][INFO][app_lib] titel=\"Geheim\"\n");
  EXPECT_EQ(log_access::rec_log_tail(t.app, std::nullopt).value(),
            "[x][INFO][app_lib] titel=\"<redigiert>\"");

  ASSERT_TRUE(log_access::rec_reveal_log(t.app));
  EXPECT_EQ(t.fakes.opener->opened(), std::vector<std::string>{dir.string()});
  t.fakes.opener->fail = "no handler";
  EXPECT_EQ(log_access::rec_reveal_log(t.app).error(), "open " + dir.string() + ": no handler");
}

}  // namespace
