// Which page addresses belong to the application: the embedded pages under
// "marlix://localhost", or in a development build the configured development server, which
// must be a loopback address. Everything the bridge, the events and the navigation policy
// of the windows decide rests on this one comparison.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell {

inline constexpr const char* kAppOrigin = "marlix://localhost";

// The origin ("scheme://host[:port]") of an address; empty when it has none.
std::string origin_of(std::string_view url);

// A development server address as "http://<loopback>:<port>" (trailing "/" removed), or none
// when it is not an http address on 127.0.0.0/8, "localhost" or "[::1]" with nothing but
// an optional "/" after the authority.
std::optional<std::string> loopback_dev_origin(std::string_view url);

// True when the address lies on `origin` exactly (scheme, host and port).
bool on_origin(std::string_view url, std::string_view origin);

// What a window does with a navigation of its top frame.
enum class Navigation {
  Stay,         // our own page: load it
  OpenOutside,  // a foreign address the system opener may take (the browser, a mail client)
  Refuse,       // anything else: nothing happens
};
Navigation decide_navigation(std::string_view url, std::string_view origin);

// The windows a page may ask for: the recording window and a document viewer for a document
// named by its number ("viewer/index.html?doc_id=<digits>", or "viewer?doc_id=<digits>" of the
// development server). Any other address, one of our own pages included, is refused: a page
// that outside content tricked must not open the meeting prompt or a second main window.
bool page_may_open_window(std::string_view url);

}  // namespace shell
