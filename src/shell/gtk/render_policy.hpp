#pragma once

#include <optional>
#include <string>
#include <vector>

namespace shell::gtk {

// How WebKit is to draw the windows. With a graphics card WebKit composites its layers on the
// GPU. Without one, OpenGL is emulated on the processor (Mesa's llvmpipe): every update of a
// page is then rasterised and composited in emulated OpenGL across all cores, which costs an
// idle window about twice the processor time and half again the memory of WebKit's own
// software painting. On such machines the windows draw without compositing.
enum class Rendering { Hardware, Software };

// The choice from what the machine offers: the extension lists of the EGL devices found (Mesa's
// software device names "EGL_MESA_device_software"), and whether the user asked for software
// OpenGL (LIBGL_ALWAYS_SOFTWARE). No device at all means software too.
Rendering choose_rendering(const std::vector<std::string>& device_extensions, bool software_asked);

// The machine's rendering, found once (EGL device query, else a DRM render node).
Rendering detect_rendering();

}  // namespace shell::gtk
