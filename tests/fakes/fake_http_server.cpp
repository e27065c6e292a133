/*
 * Looks replies up by the whole encoded target, query included, so "/a" and "/a?x=1" need separate
 * replies.
 */
#include "fakes/fake_http_server.h"

HttpReply FakeHttpServer::answer(const HttpRequest& request) {
    const Reply reply =
        replies_.value(QString::fromUtf8(request.target), Reply{404, "text/plain", "not found", false});
    HttpReply out{reply.status, reply.body, reply.content_type};
    if (reply.stall) {
        out.delivery = HttpReply::Delivery::stall;
    }
    return out;
}
