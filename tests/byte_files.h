#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtTest>
#include <optional>
#include <sys/stat.h>

// Byte-exact file access for tests that check what a writer left on disk.

// What read_bytes gives for a file that cannot be opened: never equal to any file's bytes that a
// test compares with, an empty file's included.
inline const QByteArray UNREADABLE_FILE("<unreadable>");

inline QByteArray read_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : UNREADABLE_FILE;
}

// Replaces the file's bytes and, when MODE is given, sets its permission bits. Fails the calling
// test function when either cannot be done.
inline void write_bytes(const QString& path, const QByteArray& bytes,
                        std::optional<mode_t> mode = std::nullopt) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(file.errorString()));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    if (mode) {
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), *mode), 0);
    }
}

// The file's permission bits, 0 when it cannot be stat'ed.
inline mode_t file_mode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
