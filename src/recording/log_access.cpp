/*
 * Hands the application log to the pages with titles, folder names and link parameters replaced. A
 * request for the tail builds the log's path, reads and checks the whole file, cuts it near the
 * byte limit and passes the remaining lines one at a time through redact_line, which chains
 * several text replacements. The helpers take a line by value and return the changed one, so they
 * share no state and the log file stays as it is. A further command opens the log's folder through
 * the shell's opener service.
 */
#include "recording/log_access.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/log_text.hpp"
#include "core/utf8.hpp"

namespace log_access {

// Only composes the path, without looking at the disk; a package without a name gets a fixed
// fallback name.
std::filesystem::path log_file(const shell::AppHandle& app) {
  const auto& dir = app.paths().log_dir;
  if (dir.empty()) return {};
  std::string name = app.package_info().name.empty() ? "marlix" : app.package_info().name;
  return dir / (name + ".log");
}

namespace {
constexpr std::string_view kRedacted = "<redigiert>";

// Where a path component, a JSON string or an address part ends in a log line.
bool ends_token(char c) {
  return c == '/' || c == '"' || c == '\'' || c == ' ' || c == '\t' || c == ')' || c == ']' ||
         c == '}' || c == ',' || c == ';';
}

// A recording folder is named after its title ("2026-12-17-190000-weekly-acme"): in a path it
// is replaced, after the "session-…" folder that holds it.
std::string hide_recording_folders(std::string line) {
  static constexpr std::string_view kSession = "/session-";
  std::size_t from = 0;
  while ((from = line.find(kSession, from)) != std::string::npos) {
    auto slash = line.find('/', from + kSession.size());
    // With no further slash in the line there is no folder name to hide below this one, nor a
    // later match to find.
    if (slash == std::string::npos) break;
    bool plain = true;  // the session folder's own name is a time stamp, no break inside
    for (std::size_t i = from + kSession.size(); i < slash; ++i)
      if (ends_token(line[i])) plain = false;
    std::size_t end = slash + 1;
    while (end < line.size() && !ends_token(line[end])) ++end;
    if (plain && end > slash + 1) {
      // Example: "/session-20260102T030405/2026-weekly/mic.wav" becomes
      // "/session-20260102T030405/<redigiert>/mic.wav".
      line.replace(slash + 1, end - slash - 1, kRedacted);
      from = slash + 1 + kRedacted.size();
    } else {
      // The search resumes at the slash itself, because that slash may begin the next "/session-".
      from = slash;
    }
  }
  return line;
}

// Page lines carry JSON: the string value of every "title" member.
std::string hide_json_titles(std::string line) {
  for (std::string_view key : {std::string_view("\"title\""), std::string_view("\"titel\"")}) {
    std::size_t from = 0;
    while ((from = line.find(key, from)) != std::string::npos) {
      std::size_t i = from + key.size();
      while (i < line.size() && line[i] == ' ') ++i;
      if (i >= line.size() || line[i] != ':') {
        from = i;
        continue;
      }
      ++i;
      while (i < line.size() && line[i] == ' ') ++i;
      if (i >= line.size() || line[i] != '"') {
        from = i;
        continue;
      }
      // A backslash skips the character after it, so an escaped quote does not end the value. A
      // line cut off right after a backslash pushes `end` one past the text, which the std::min
      // below takes back.
      std::size_t end = i + 1;
      while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
      end = std::min(end, line.size());
      line.replace(i + 1, end - i - 1, kRedacted);
      from = i + 1 + kRedacted.size();
    }
  }
  return line;
}

// Addresses lose their query and fragment (a join link's password, page data).
std::string hide_link_parameters(std::string line) {
  auto ends_address = [](char c) { return c == '"' || c == '\'' || c == ' ' || c == '\t'; };
  std::size_t from = 0;
  while ((from = line.find("://", from)) != std::string::npos) {
    std::size_t i = from + 3;
    while (i < line.size() && !ends_address(line[i]) && line[i] != '?' && line[i] != '#') ++i;
    if (i < line.size() && (line[i] == '?' || line[i] == '#')) {
      std::size_t end = i + 1;
      while (end < line.size() && !ends_address(line[end])) ++end;
      // The "?" or "#" itself stays, so "/j/5?pwd=x#y" becomes "/j/5?<redigiert>".
      line.replace(i + 1, end - i - 1, kRedacted);
      i += 1 + kRedacted.size();
    }
    from = i;
  }
  return line;
}
}  // namespace

std::string redact_line(std::string line) {
  line = log_text::hide_titles(std::move(line), kRedacted);
  line = hide_json_titles(std::move(line));
  line = hide_link_parameters(std::move(line));
  line = hide_recording_folders(std::move(line));
  // The file name of a transcript document: ".../<name>.md".
  if (auto md = line.rfind(".md"); md != std::string::npos && md > 0) {
    // The last ".md" of the line is the one treated: "/docs/weekly.md" becomes
    // "/docs/<redigiert>.md". At position 0, md - 1 would wrap around, hence the test above.
    if (auto slash = line.rfind('/', md - 1); slash != std::string::npos)
      line.replace(slash + 1, md - slash - 1, kRedacted);
  }
  return logging::redact_home(std::move(line));
}

std::expected<std::string, std::string> tail_file(const std::filesystem::path& path,
                                                  std::optional<std::uint64_t> max_bytes) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  // A status that cannot be read is answered like a missing file, with an empty text instead of an
  // error.
  if (ec || !std::filesystem::exists(status)) return std::string();
  auto read = files::read_all(path);
  if (!read) return std::unexpected(read.error());
  std::string text = std::move(*read);
  // The whole file is checked, so a bad byte far before the tail fails the call too.
  if (!utf8::is_valid(text))
    return std::unexpected("read " + path.string() + ": stream did not contain valid UTF-8");

  const std::uint64_t limit = max_bytes.value_or(kDefaultTailBytes);
  std::size_t start = 0;
  if (text.size() > limit) {
    // The text is longer than the limit here, so start is at least 1 and text[start - 1] below is
    // in range. Bytes of the form 10xxxxxx continue a UTF-8 character; skipping them keeps the cut
    // from splitting one.
    start = text.size() - static_cast<std::size_t>(limit);
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    // A cut right after a line break already starts a whole line.
    if (text[start - 1] != '\n')
      if (auto nl = text.find('\n', start); nl != std::string::npos) start = nl + 1;
  }
  std::string_view rest(text);
  rest.remove_prefix(start);

  std::string out;
  bool first = true;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The break goes before each line but the first, so "a\r\nb\n" comes out as "a\nb" without a
    // final line break.
    if (!first) out += '\n';
    first = false;
    out += redact_line(std::string(line));
  }
  return out;
}

std::string rec_log_path(const shell::AppHandle& app) { return log_file(app).string(); }

std::expected<std::string, std::string> rec_log_tail(const shell::AppHandle& app,
                                                     std::optional<std::uint64_t> max_bytes) {
  auto path = log_file(app);
  if (path.empty()) return std::string();
  return tail_file(path, max_bytes);
}

// Opens the folder, not the log file, so it also works before a log has been written.
std::expected<void, std::string> rec_reveal_log(const shell::AppHandle& app) {
  const auto& dir = app.paths().log_dir;
  if (dir.empty()) return std::unexpected(std::string("app_log_dir: no log directory"));
  auto opener = app.services().opener;
  if (!opener) return std::unexpected("open " + dir.string() + ": no opener service");
  if (auto r = opener->open_path(dir.string()); !r)
    return std::unexpected("open " + dir.string() + ": " + r.error());
  return {};
}

}  // namespace log_access
