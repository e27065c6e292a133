/*
 * Answers an exact GET /v1/messages with its own status and body, and every other request with the
 * general status and an empty body; both kinds share one delay.
 */
#include "fakes/fake_propresenter.h"

void FakeProPresenter::set_messages(const nlohmann::ordered_json& list) {
    messages_body_ = QByteArray::fromStdString(list.dump());
}

QList<QByteArray> FakeProPresenter::request_lines() const {
    QList<QByteArray> lines;
    for (const auto& request : requests()) {
        lines << request.line();
    }
    return lines;
}

HttpReply FakeProPresenter::answer(const HttpRequest& request) {
    HttpReply reply{status_, {}, "application/json", std::chrono::milliseconds(delay_ms_)};
    // Both must match: a POST to the same path gets the general status.
    if (request.method == "GET" && request.target == "/v1/messages") {
        reply.status = messages_status_;
        reply.body = messages_body_;
    }
    return reply;
}
