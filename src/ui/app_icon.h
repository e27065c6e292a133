#pragma once

#include <QIcon>
#include <QString>

#include <optional>

// The folder that holds the application's own files: beside the binary (the build tree and
// the Linux install put assets/ there), or the bundle's Resources folder on macOS.
QString app_base_folder();

// The icon file below `base`: "assets/icon-192.png", else "website/assets/icon-192.png".
std::optional<QString> find_app_icon(const QString& base);

// The first icon file that exists, loaded as a PNG; a null icon when there is none or it does
// not load (the platform's default icon then stays).
QIcon load_app_icon(const QString& base = app_base_folder());
