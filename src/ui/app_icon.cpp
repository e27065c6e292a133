#include "ui/app_icon.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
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
    // Qt's own PNG reader. Left to detect the format, the reader would first load every image
    // format plugin the system has installed to ask each whether it reads this file.
    QImageReader reader(*path, "PNG");
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    return QIcon(QPixmap::fromImage(image));
}
