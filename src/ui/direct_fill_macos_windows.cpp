// DirectFill on macOS and Windows, where Qt does not draw through X11: none, the widget paints through Qt.
#include "ui/direct_fill.h"

std::unique_ptr<DirectFill> DirectFill::attach(QWidget*) {
    return nullptr;
}
