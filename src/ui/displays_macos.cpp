// get_displays on macOS: CoreGraphics, looked up at run time so nothing links against it.
#include "ui/displays.h"

#ifdef __APPLE__
#include <dlfcn.h>

namespace {
constexpr const char* CG_LOOKUP_NAME = "CoreGraphics.framework/CoreGraphics";
constexpr const char* CG_FALLBACK_PATH = "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics";

void* open_core_graphics() {
    // The system's own lookup first (it searches the framework folders), then the fixed path.
    if (void* handle = dlopen(CG_LOOKUP_NAME, RTLD_LAZY | RTLD_LOCAL)) {
        return handle;
    }
    return dlopen(CG_FALLBACK_PATH, RTLD_LAZY | RTLD_LOCAL);
}
} // namespace

DisplayList get_displays() {
    // The framework stays loaded for the process (it is part of every GUI app anyway).
    static void* const handle = open_core_graphics();
    if (!handle) {
        return {};
    }
    auto* list_fn = reinterpret_cast<CGGetActiveDisplayListFn>(dlsym(handle, "CGGetActiveDisplayList"));
    auto* bounds_fn = reinterpret_cast<CGDisplayBoundsFn>(dlsym(handle, "CGDisplayBounds"));
    return list_cg_displays(list_fn, bounds_fn);
}
#endif
