// DirectFill where Qt does not draw through X11: none, the widget paints through Qt.
#include "ui/direct_fill.h"

#if !defined(VANNOR_HAVE_XCB)
std::unique_ptr<DirectFill> DirectFill::attach(QWidget*) {
    return nullptr;
}
#endif
