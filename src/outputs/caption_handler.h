#pragma once

#include "outputs/caption_server_limits.h"

#include <QString>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace beast_http = boost::beast::http;

using CaptionRequest = beast_http::request<beast_http::string_body>;
using CaptionResponse = beast_http::response<beast_http::string_body>;

// What the caption server serves: the caption of each language that is running, by the
// catalogue's translation code ("de", "fr", "zh-Hant"). Called on the server's threads, so it
// must be safe to call from any thread.
class ServedCaptions {
  public:
    virtual ~ServedCaptions() = default;
    // The primary language's caption (current_segment, or "" while captions are hidden).
    virtual QString primary_caption() const = 0;
    // The caption for `code`; nothing when no language with that code is running.
    virtual std::optional<QString> caption_for(std::string_view code) const = 0;
    // The body of GET /captions, the audience page's poll, for the whole request target;
    // nothing when no audience page is served (then /captions is the caption object, as every
    // path under /caption is).
    virtual std::optional<std::string> audience_captions(std::string_view target) const {
        (void)target;
        return std::nullopt;
    }
};

// The request target reduced to its path: query and fragment dropped, an absolute URL (or a
// network-path reference) reduced to the path after its authority. Nothing is decoded.
std::string_view request_path(std::string_view target);

// The first value of query parameter `name` in `target`, URL-decoded ("+" is a blank); nothing
// when the target has no such parameter.
std::optional<std::string> query_value(std::string_view target, std::string_view name);

// IMF-fixdate for the Date header, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::chrono::system_clock::time_point now);

// Whether the connection stays open after `response`: an HTTP/1.1 answer that does not say
// "Connection: close". HTTP/1.0 answers always end their connection.
bool keeps_connection(const CaptionResponse& response);

// `CaptionHandler`: answers one parsed request. Pure apart from reading the captions (through
// `captions`, safe from any thread), so tests and the fuzzer run it without sockets. Routing
// lives here alone: a new route is one more branch in operator().
//
// An HTTP/1.0 request gets an HTTP/1.0 answer and the connection ends; an HTTP/1.1 request the
// same answer as HTTP/1.1, and the connection stays open unless the client asked to close it or
// the answer has no length (then it says "Connection: close").
class CaptionHandler {
  public:
    explicit CaptionHandler(std::shared_ptr<const ServedCaptions> captions);

    CaptionResponse operator()(const CaptionRequest& request,
                               std::chrono::system_clock::time_point now) const;

    // The server's standard error response (plain text; no body for a HEAD request), always
    // ending the connection. `version`: 10 or 11, as the request was (10 when unknown).
    static CaptionResponse error_response(beast_http::status status, bool head_request,
                                          std::chrono::system_clock::time_point now, unsigned version = 10);

  private:
    CaptionResponse caption(std::string_view target, unsigned version,
                            std::chrono::system_clock::time_point now) const;

    std::shared_ptr<const ServedCaptions> captions_;
};

// One connection's request assembly: bytes go in as they arrive, and once a request is complete
// or broken the bytes of its answer come out. On a connection that stays open the next request
// follows on the same exchange, starting with any bytes already fed beyond the last one. The
// socket path and the fuzzer share it.
class CaptionExchange {
  public:
    CaptionExchange(const CaptionHandler& handler, const CaptionServerLimits& limits);

    // Feeds the next bytes (or none, to look at what is already here). Returns the whole
    // response (status line, headers, body) once the request is complete or cannot be parsed;
    // nothing while more bytes are needed or once the connection is to end.
    std::optional<std::string> feed(std::string_view bytes, std::chrono::system_clock::time_point now);

    // After an answer: whether the connection stays open for another request.
    bool keep_alive() const { return keep_alive_; }
    // Whether any byte of a request not yet answered has arrived.
    bool has_partial_request() const;
    // The next answer is the connection's last (it says so to an HTTP/1.1 client).
    void make_next_answer_last() { last_answer_ = true; }

  private:
    void begin_request();

    const CaptionHandler& handler_;
    CaptionServerLimits limits_;
    std::optional<beast_http::request_parser<beast_http::string_body>> parser_;
    std::string pending_;
    std::size_t header_consumed_ = 0;
    bool finished_ = false;
    bool keep_alive_ = false;
    bool last_answer_ = false;
};

// Serialises a response exactly as it goes on the wire.
std::string serialize_response(const CaptionResponse& response);

// Everything a client could send on one connection, answered at once: every answer in order,
// until the bytes end or an answer ends the connection. The fuzz target and the corpus tests
// use it. Returns "" when the bytes end before the first request does.
std::string answer_request_bytes(const CaptionHandler& handler, std::string_view bytes,
                                 const CaptionServerLimits& limits = {});
