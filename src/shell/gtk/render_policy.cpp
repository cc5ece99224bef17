/*
 * Decides between hardware and software rendering from what the machine offers. detect_rendering()
 * asks EGL for its devices first and looks for a DRM render node only when EGL cannot list them.
 * Both results are put into the same form, a list of extension strings, so that choose_rendering()
 * holds the whole decision without touching the system.
 */
#include "shell/gtk/render_policy.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace shell::gtk {
namespace {

// Compares whole space-separated words, because a plain substring search would also accept a
// longer name that merely begins with the one sought.
bool has_extension(std::string_view list, std::string_view name) {
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find(' ', at);
    if (end == std::string_view::npos) end = list.size();
    if (list.substr(at, end - at) == name) return true;
    at = end + 1;
  }
  return false;
}

bool software_asked() {
  const char* v = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  // Unset, empty, "0" and "false" mean no; any other value, even "FALSE", means yes.
  return v && *v && std::string_view(v) != "0" && std::string_view(v) != "false";
}

// Extension lists of the EGL devices, or nothing when EGL cannot enumerate devices.
std::optional<std::vector<std::string>> egl_devices() {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!client || !has_extension(client, "EGL_EXT_device_enumeration") ||
      !has_extension(client, "EGL_EXT_device_query"))
    return std::nullopt;
  auto query_devices =
      reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(
      eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (!query_devices || !query_string) return std::nullopt;
  EGLDeviceEXT devices[16];
  EGLint n = 0;
  if (!query_devices(16, devices, &n)) return std::nullopt;
  std::vector<std::string> out;
  for (EGLint i = 0; i < n; ++i) {
    const char* ext = query_string(devices[i], EGL_EXTENSIONS);
    // A device without an extension string keeps its place as "", which choose_rendering() counts
    // as hardware.
    out.emplace_back(ext ? ext : "");
  }
  return out;
}

bool render_node_present() {
  std::error_code ec;
  // With the error code, a missing /dev/dri gives an empty iteration instead of an exception, and
  // the answer is false.
  for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec))
    if (e.path().filename().string().starts_with("renderD")) return true;
  return false;
}

}  // namespace

Rendering choose_rendering(const std::vector<std::string>& device_extensions, bool asked) {
  if (asked) return Rendering::Software;
  // One device without the software mark is enough: a software device listed beside a graphics
  // card still gives Hardware.
  for (const auto& ext : device_extensions)
    if (!has_extension(ext, "EGL_MESA_device_software")) return Rendering::Hardware;
  return Rendering::Software;
}

Rendering detect_rendering() {
  if (auto devices = egl_devices()) return choose_rendering(*devices, software_asked());
  // A render node stands in as one device with no extensions, giving Hardware; no node gives an
  // empty list and so Software. An empty list from EGL itself is already an answer and does not
  // lead here.
  return choose_rendering(
      render_node_present() ? std::vector<std::string>{""} : std::vector<std::string>{},
      software_asked());
}

}  // namespace shell::gtk
