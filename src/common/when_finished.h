#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

// Calls `done` with the finished future on the thread of `receiver`, from its event loop;
// never when the receiver has gone by then. (QFuture::then with a context object may not be
// used where the context can go first: Qt 6.4 asserts on it.)
template <typename T, typename Done>
void when_finished(QObject* receiver, const QFuture<T>& future, Done done) {
    auto* watcher = new QFutureWatcher<T>(receiver);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, done]() mutable {
        const QFuture<T> finished = watcher->future();
        watcher->deleteLater();
        done(finished);
    });
    watcher->setFuture(future);
}
