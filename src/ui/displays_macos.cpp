// get_displays on macOS: CoreGraphics, looked up at run time so nothing links against it.
#include "ui/displays.h"

#include <dlfcn.h>

namespace {
constexpr const char* CG_FALLBACK_PATH = "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics";

struct CoreGraphicsCalls {
    CGGetActiveDisplayListFn list = nullptr;
    CGDisplayBoundsFn bounds = nullptr;
};

CoreGraphicsCalls find_in(void* handle) {
    return {reinterpret_cast<CGGetActiveDisplayListFn>(dlsym(handle, "CGGetActiveDisplayList")),
            reinterpret_cast<CGDisplayBoundsFn>(dlsym(handle, "CGDisplayBounds"))};
}

CoreGraphicsCalls core_graphics() {
    // The system's own lookup first: every GUI process has CoreGraphics loaded already. Then
    // the framework at its fixed system path. Never a relative name: dyld would try the
    // working folder and ~/Library/Frameworks for it, where anyone could plant a framework.
    CoreGraphicsCalls calls = find_in(RTLD_DEFAULT);
    if (calls.list && calls.bounds) {
        return calls;
    }
    if (void* handle = dlopen(CG_FALLBACK_PATH, RTLD_LAZY | RTLD_LOCAL)) {
        return find_in(handle); // stays loaded for the process
    }
    return {};
}
} // namespace

DisplayList get_displays() {
    static const CoreGraphicsCalls calls = core_graphics();
    return list_cg_displays(calls.list, calls.bounds);
}

DisplayList get_displays_in_window_pixels() {
    return get_displays();
}
