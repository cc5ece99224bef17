/*
 * Checks how a request path turns into a served asset: the lookup and its fallbacks, the content
 * type, percent decoding, the table built into the program, and the security policy attached to
 * pages. Most tests that serve something wrap an in-memory map in FixtureAssets and hand its table
 * to serve_asset, so their results don't depend on the real pages. The embedded table is checked
 * separately, for order and readable entries.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/test_app.hpp"

using namespace shell;
using shell::headless::FixtureAssets;

namespace {

// The bodies all differ, so comparing a body shows which file was served. Each key expected in
// PathMapping must be present here, because at() throws on a missing one.
const std::map<std::string, std::string> kFiles = {
    {"/404.html", "not found page"},
    {"/docs/a b.html", "blank name"},
    {"/fonts/Bouldy-Regular.otf", "otf bytes"},
    {"/index.html", "<html>main</html>"},
    {"/meeting-toast/index.html", "toast page"},
    {"/recording/index.html", "recording page"},
    {"/viewer/index.html", "viewer page"},
};

std::string body(const ServedAsset& a) { return std::string(a.bytes.begin(), a.bytes.end()); }

}  // namespace

TEST(Assets, PathMapping) {
  FixtureAssets f(kFiles);
  struct Case {
    const char* path;
    const char* key;
  };
  // "/docs/a%20b" needs two steps to reach its key: the escape becomes a blank, then ".html" is
  // added. "/viewer/index.html?doc_id=42" matches only once the query is dropped.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/recording/", "/recording/index.html"},
      {"/recording", "/recording/index.html"},
      {"recording/", "/recording/index.html"},
      {"/404", "/404.html"},
      {"/meeting-toast/?p=%7B%22kind%22%3A1%7D", "/meeting-toast/index.html"},
      {"/viewer/index.html?doc_id=42", "/viewer/index.html"},
      {"/docs/a%20b.html", "/docs/a b.html"},
      {"/docs/a%20b", "/docs/a b.html"},
      {"/fonts/Bouldy-Regular.otf", "/fonts/Bouldy-Regular.otf"},
      {"/apps/missing.png", "/index.html"},  // an image that does not exist: the main page
      {"/no/such/page/", "/index.html"},     // unknown: the main page, not the 404 page
      {"/%zz", "/index.html"},               // a broken escape stays as it is
  };
  for (const auto& c : cases) {
    auto a = serve_asset(f.table(), c.path);
    // Stops the test on an empty result, since the lines below dereference it.
    ASSERT_TRUE(a) << c.path;
    EXPECT_EQ(a->key, c.key) << c.path;
    EXPECT_EQ(body(*a), kFiles.at(c.key)) << c.path;
  }
  auto img = serve_asset(f.table(), "/apps/missing.png");
  EXPECT_EQ(img->content_type, "text/html");  // the type of the key that was found
}

TEST(Assets, EmptyTableServesNothing) {
  // The fallback to the main page needs "/index.html" in the table; without it the result is
  // empty.
  AssetTable empty;
  EXPECT_FALSE(serve_asset(empty, "/"));
}

TEST(Assets, ContentTypes) {
  // Case in the extension doesn't matter (".TTF"), and a dot in a folder name is no extension:
  // "/dir.v2/file" gets the generic type.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},           {"/_app/x.js", "text/javascript"},
      {"/pdf.worker.mjs", "text/javascript"}, {"/a.css", "text/css"},
      {"/r.json", "application/json"},        {"/logos/google.svg", "image/svg+xml"},
      {"/apps/teams.png", "image/png"},       {"/favicon.ico", "image/vnd.microsoft.icon"},
      {"/f/inter.woff2", "font/woff2"},       {"/fonts/B.otf", "font/otf"},
      {"/fonts/B.TTF", "font/ttf"},           {"/m.wasm", "application/wasm"},
      {"/noext", "application/octet-stream"}, {"/dir.v2/file", "application/octet-stream"},
  };
  for (auto [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

TEST(Assets, PercentDecode) {
  EXPECT_EQ(percent_decode("a%20b%2Fc"), "a b/c");
  // An escape without two hex digits stays as text, while a complete one yields one byte, so
  // "%c3%a4" gives the two UTF-8 bytes of "ä".
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%c3%a4"), "\xc3\xa4");
}

TEST(Assets, EmbeddedTableIsSortedAndReadable) {
  const auto& t = embedded_assets();
  ASSERT_GT(t.size(), 0u);
  auto e = t.entries();
  // Strictly less, so a duplicate key fails as well as a wrong order.
  for (std::size_t i = 1; i < e.size(); ++i) EXPECT_LT(e[i - 1].key, e[i].key);
  for (const auto& entry : e) {
    auto bytes = t.get(entry.key);
    ASSERT_TRUE(bytes) << entry.key;
    EXPECT_EQ(bytes->size(), entry.size);
  }
  EXPECT_TRUE(t.contains("/index.html"));
}

TEST(Assets, PagesCarryTheirContentSecurityPolicy) {
  auto files = kFiles;
  files["/content-security-policy.json"] =
      R"({"page": "script-src 'self'", "frames": {"/remote-frame.html": "script-src 'none'"}})";
  files["/remote-frame.html"] = "<html></html>";
  FixtureAssets f(files);
  EXPECT_EQ(serve_asset(f.table(), "/")->content_security_policy, "script-src 'self'");
  EXPECT_EQ(serve_asset(f.table(), "/viewer/?doc_id=1")->content_security_policy,
            "script-src 'self'");
  // The fallback page carries the page policy too, whereas the font below gets none.
  EXPECT_EQ(serve_asset(f.table(), "/no/such/page")->content_security_policy, "script-src 'self'");
  EXPECT_EQ(serve_asset(f.table(), "/remote-frame.html")->content_security_policy,
            "script-src 'none'");
  EXPECT_EQ(serve_asset(f.table(), "/fonts/Bouldy-Regular.otf")->content_security_policy, "");

  // Without a readable policy file a page still runs under a strict one.
  for (const char* broken : {"", "not json", "[1]", R"({"page": 7})"}) {
    auto damaged = kFiles;
    // The empty case adds no policy file at all; the others add one that is not JSON, not an
    // object, or has a "page" that is no string.
    if (*broken) damaged["/content-security-policy.json"] = broken;
    FixtureAssets d(damaged);
    EXPECT_EQ(serve_asset(d.table(), "/")->content_security_policy, kFallbackContentPolicy)
        << broken;
  }
}
