/*
 * Creates the WebKit context and answers its requests for the program's own URI scheme. The
 * context holds only a weak reference to the core, and each request locks it anew, looks up the
 * asset and sends back its bytes, content type and, where given, a content security policy.
 * Storage goes to disk when a core exists at creation, otherwise it stays in memory.
 */
#include "shell/gtk/web_context.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_core.hpp"
#include "shell/assets.hpp"

namespace shell::gtk {
namespace {

using CoreRef = std::weak_ptr<AppCore>;

void serve(WebKitURISchemeRequest* req, gpointer data) {
  // The locked reference keeps the core, and with it the assets, alive until this request is
  // answered. A core already gone ends in the same "not found" as an unknown path.
  auto core = static_cast<CoreRef*>(data)->lock();
  const char* path = webkit_uri_scheme_request_get_path(req);
  std::optional<ServedAsset> served;
  if (core && core->context.assets) served = serve_asset(*core->context.assets, path ? path : "/");
  if (!served) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
    webkit_uri_scheme_request_finish_error(req, err);
    g_error_free(err);
    return;
  }
  // WebKit may read the stream after this function has returned, so the bytes move into a heap
  // vector, which is deleted when the last reference to the GBytes goes.
  auto* bytes_vec = new std::vector<std::uint8_t>(std::move(served->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      bytes_vec->data(), bytes_vec->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes_vec);
  GInputStream* in = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp =
      webkit_uri_scheme_response_new(in, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(resp, served->content_type.c_str());
  if (!served->content_security_policy.empty()) {
    // The engine's own backstop behind the pages' sanitisers; the response takes the headers.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                served->content_security_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(resp, headers);
  }
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(req, resp);
  // These drop only our own references: the response holds the stream, and the stream holds the
  // bytes.
  g_object_unref(resp);
  g_object_unref(in);
  g_bytes_unref(bytes);
}

}  // namespace

WebKitWebContext* make_web_context(std::weak_ptr<AppCore> weak) {
  auto core = weak.lock();
  // An empty path stands for "no core" and selects the ephemeral manager below.
  std::string data = core ? (core->paths.data_dir / "webkit").string() : std::string();
  std::string cache = core ? (core->paths.cache_dir / "webkit").string() : std::string();
  WebKitWebsiteDataManager* dm = data.empty() ? webkit_website_data_manager_new_ephemeral()
                                              : webkit_website_data_manager_new(
                                                    "base-data-directory", data.c_str(),
                                                    "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(dm);
  if (!data.empty()) {
    // The data manager's folders do not cover cookies: without this call they would stay in memory
    // and be lost at exit.
    std::string cookies = data + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(dm),
                                                 cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  g_object_unref(dm);
  // The registration owns this heap copy of the weak reference and deletes it through the
  // callback.
  webkit_web_context_register_uri_scheme(ctx, kScheme, serve, new CoreRef(std::move(weak)),
                                         [](gpointer p) { delete static_cast<CoreRef*>(p); });
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kScheme);
  return ctx;
}

}  // namespace shell::gtk
