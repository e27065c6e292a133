#include "app/single_instance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QSignalSpy>
#include <QtTest>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class TestSingleInstance : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void names_follow_the_home_folder() {
        const QString a = SingleInstance::server_name_for(QStringLiteral("/home/ana"));
        QCOMPARE(SingleInstance::server_name_for(QStringLiteral("/home/ana")), a);
        QVERIFY(a != SingleInstance::server_name_for(QStringLiteral("/home/bo")));
        QVERIFY(a.size() < 40);
    }

    // The first start claims the name; a later one is refused and the first is asked to raise.
    void second_start_raises_the_first() {
        const QString name = SingleInstance::server_name_for(QDir::homePath() + "/second");
        SingleInstance first(name);
        QVERIFY(first.claim());
        QSignalSpy raised(&first, &SingleInstance::raise_requested);
        // The second start blocks on its socket, so the first answers from another thread's
        // point of view: run the second's claim while this event loop serves the first.
        bool second_claimed = true;
        QTimer::singleShot(0, this, [&] {
            SingleInstance second(name);
            second_claimed = second.claim(500);
        });
        QVERIFY(raised.wait(5000));
        QVERIFY(!second_claimed);
    }

#ifdef Q_OS_UNIX
    // A socket file left by a crashed instance (nobody listening on it) is taken over.
    void stale_socket_is_taken_over() {
        const QString name = SingleInstance::server_name_for(QDir::homePath() + "/stale");
        const QString path = QDir::tempPath() + QLatin1Char('/') + name;
        QFile::remove(path);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = QFile::encodeName(path);
        std::memcpy(address.sun_path, bytes.constData(), bytes.size());
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        QVERIFY(QFile::exists(path));

        SingleInstance instance(name);
        QVERIFY(instance.claim(500));
        SingleInstance later(name);
        bool later_claimed = true;
        QSignalSpy raised(&instance, &SingleInstance::raise_requested);
        QTimer::singleShot(0, this, [&] { later_claimed = later.claim(500); });
        QVERIFY(raised.wait(5000));
        QVERIFY(!later_claimed);
    }
#endif
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
