#include "ui/app_icon.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>

QString app_base_folder() {
    QDir dir(QCoreApplication::applicationDirPath());
#ifdef Q_OS_MACOS
    if (dir.dirName() == QLatin1String("MacOS") &&
        QFileInfo::exists(dir.filePath(QStringLiteral("../Resources")))) {
        return QDir::cleanPath(dir.filePath(QStringLiteral("../Resources")));
    }
#endif
    return dir.absolutePath();
}

std::optional<QString> find_app_icon(const QString& base) {
    const QDir dir(base);
    for (const char* relative : {"assets/icon-192.png", "website/assets/icon-192.png"}) {
        const QString path = dir.filePath(QLatin1String(relative));
        if (QFileInfo(path).isFile()) {
            return path;
        }
    }
    return std::nullopt;
}

QIcon load_app_icon(const QString& base) {
    const auto path = find_app_icon(base);
    if (!path) {
        return {};
    }
    QPixmap pixmap;
    if (!pixmap.load(*path, "PNG")) {
        return {};
    }
    return QIcon(pixmap);
}
