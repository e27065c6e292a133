#pragma once

// Plain-socket HTTP for the caption server tests: exact bytes out, everything until the server
// closes back in, so nothing in between adds, drops or reorders a header.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTcpServer>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rawhttp {

using Clock = std::chrono::steady_clock;

// A loopback connection; -1 when refused.
inline int connect_loopback(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool send_all(int fd, const QByteArray& bytes) {
    qsizetype off = 0;
    while (off < bytes.size()) {
        const auto n =
            ::send(fd, bytes.constData() + off, static_cast<size_t>(bytes.size() - off), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        off += n;
    }
    return true;
}

struct Received {
    QByteArray bytes;
    bool closed = false; // the server closed (EOF or reset) before the deadline
};

// Reads until the peer closes or `timeout` passes.
inline Received read_until_closed(int fd, std::chrono::milliseconds timeout) {
    Received r;
    const auto deadline = Clock::now() + timeout;
    char buf[8192];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return r;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready <= 0) {
            continue;
        }
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            r.bytes.append(buf, n);
        } else {
            r.closed = true;
            return r;
        }
    }
}

// One request's bytes to the server, the whole answer back. The client says it has no more to
// send (a half-close), so a connection the server would keep ends once it is answered.
inline std::optional<Received> exchange(quint16 port, const QByteArray& request,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const int fd = connect_loopback(port);
    if (fd < 0) {
        return std::nullopt;
    }
    send_all(fd, request);
    ::shutdown(fd, SHUT_WR);
    Received r = read_until_closed(fd, timeout);
    ::close(fd);
    return r;
}

// HTTP/1.0 unless told: one request, one answer, and the server closes.
inline QByteArray get_request(const QByteArray& target, const QByteArray& method = "GET",
                              const QByteArray& version = "HTTP/1.0", const QByteArray& extra_headers = {}) {
    return method + " " + target + " " + version + "\r\nHost: 127.0.0.1\r\nUser-Agent: vannor-test\r\n" +
           extra_headers + "\r\n";
}

struct Response {
    bool valid = false;
    QByteArray status_line;
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers; // in order
    QByteArray body;

    QByteArray header(const QByteArray& name) const {
        for (const auto& h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
                return h.second;
            }
        }
        return {};
    }
    QList<QByteArray> header_names() const {
        QList<QByteArray> names;
        for (const auto& h : headers) {
            names << h.first;
        }
        return names;
    }
};

inline Response parse(const QByteArray& raw) {
    Response r;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0) {
        return r;
    }
    const QList<QByteArray> lines = raw.left(end).split('\n');
    r.status_line = lines.value(0).trimmed();
    const QList<QByteArray> parts = r.status_line.split(' ');
    r.status = parts.value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            return r;
        }
        r.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    r.body = raw.mid(end + 4);
    r.valid = r.status_line.startsWith("HTTP/");
    return r;
}

inline std::optional<Response> get(quint16 port, const QByteArray& target) {
    auto r = exchange(port, get_request(target));
    if (!r) {
        return std::nullopt;
    }
    return parse(r->bytes);
}

// One whole answer from a connection that stays open: headers, then Content-Length bytes of body.
// The bytes read beyond it stay in `carry` for the next call. Invalid when the connection closes
// or the time runs out first.
inline Response read_response(int fd, QByteArray& carry,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + timeout;
    char buf[8192];
    for (;;) {
        const qsizetype end = carry.indexOf("\r\n\r\n");
        if (end >= 0) {
            Response head = parse(carry.left(end + 4));
            const qsizetype length = head.header("Content-Length").toLongLong();
            if (carry.size() >= end + 4 + length) {
                Response r = parse(carry.left(end + 4 + length));
                carry.remove(0, end + 4 + length);
                return r;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return {};
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            return {};
        }
        carry.append(buf, n);
    }
}

// Whether the server has closed `fd` within `timeout` (nothing more arrives but the end).
inline bool closed_within(int fd, std::chrono::milliseconds timeout) {
    const Received r = read_until_closed(fd, timeout);
    return r.closed && r.bytes.isEmpty();
}

// A port that was free a moment ago.
inline quint16 free_port() {
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

inline void raise_fd_limit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
}

// The caption server's `/caption` text, or a marker saying why there is none.
inline QString caption_at(quint16 port) {
    const auto r = get(port, "/caption");
    if (!r || r->status != 200) {
        return QStringLiteral("<no answer>");
    }
    const auto body = nlohmann::json::parse(r->body.toStdString(), nullptr, false);
    return body.is_object() && body["text"].is_string()
               ? QString::fromStdString(body["text"].get<std::string>())
               : QStringLiteral("<not a caption>");
}

} // namespace rawhttp
