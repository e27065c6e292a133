#include "common/serial_worker.h"

#include <QThread>

#include <chrono>
#include <future>

SerialWorker::SerialWorker(const QString& name) : thread_(new QThread), context_(new QObject) {
    // Neither is ever deleted: the worker ends with the process, which never waits for it.
    thread_->setObjectName(name);
    thread_->start();
    context_->moveToThread(thread_);
}

bool SerialWorker::wait_until_idle(int timeout_ms) {
    // A marker behind everything queued so far: once it has run, so have they.
    auto reached = std::make_shared<std::promise<void>>();
    std::future<void> done = reached->get_future();
    post([reached] { reached->set_value(); });
    return done.wait_for(std::chrono::milliseconds(timeout_ms)) == std::future_status::ready;
}
