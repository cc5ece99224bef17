#include "recording/log_access.hpp"

#include <system_error>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/log_text.hpp"
#include "core/utf8.hpp"

namespace log_access {

std::filesystem::path log_file(const shell::AppHandle& app) {
  const auto& dir = app.paths().log_dir;
  if (dir.empty()) return {};
  std::string name = app.package_info().name.empty() ? "marlix" : app.package_info().name;
  return dir / (name + ".log");
}

std::string redact_line(std::string line) {
  static constexpr std::string_view kRedacted = "<redigiert>";
  line = log_text::hide_titles(std::move(line), kRedacted);
  // The file name of a transcript document: ".../<name>.md".
  if (auto md = line.rfind(".md"); md != std::string::npos && md > 0) {
    if (auto slash = line.rfind('/', md - 1); slash != std::string::npos)
      line.replace(slash + 1, md - slash - 1, kRedacted);
  }
  return logging::redact_home(std::move(line));
}

std::expected<std::string, std::string> tail_file(const std::filesystem::path& path,
                                                  std::optional<std::uint64_t> max_bytes) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return std::string();
  auto read = files::read_all(path);
  if (!read) return std::unexpected(read.error());
  std::string text = std::move(*read);
  if (!utf8::is_valid(text))
    return std::unexpected("read " + path.string() + ": stream did not contain valid UTF-8");

  const std::uint64_t limit = max_bytes.value_or(kDefaultTailBytes);
  std::size_t start = 0;
  if (text.size() > limit) {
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
