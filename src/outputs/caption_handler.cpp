/*
 * Turns the bytes of an HTTP connection into answers: the overlay page, the audience page and the
 * captions as JSON. CaptionExchange collects bytes in feed, hands each complete request to
 * CaptionHandler and returns the serialized response; between calls it carries the parser, the
 * unread bytes and the keep-alive decision. That decision is read from the finished response by
 * keeps_connection, so a Connection field has to be set before then. One call of feed gives at
 * most one answer, so a caller goes on with empty input while keep_alive() holds, to answer
 * requests that arrived together.
 */
#include "outputs/caption_handler.h"

#include "outputs/audience_page.h"
#include "outputs/caption_json.h"
#include "outputs/overlay_page.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <cstdio>
#include <ctime>

using boost::system::error_code;

std::string_view request_path(std::string_view target) {
    const auto cut = target.find_first_of("?#");
    if (cut != std::string_view::npos) {
        target = target.substr(0, cut);
    }
    // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
    auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!target.empty() && is_alpha(target.front())) {
        std::size_t i = 1;
        while (i < target.size() && (is_alpha(target[i]) || is_digit(target[i]) || target[i] == '+' ||
                                     target[i] == '-' || target[i] == '.')) {
            ++i;
        }
        if (i < target.size() && target[i] == ':') {
            target.remove_prefix(i + 1);
        }
    }
    if (target.substr(0, 2) == "//") {
        const auto slash = target.find('/', 2);
        target = slash == std::string_view::npos ? std::string_view() : target.substr(slash);
    }
    return target;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Each input character is looked at once, so "%2B" gives a plus (2 * 16 + 11 = 43) that is not
// turned into a space afterwards. An incomplete or invalid escape, such as "50%" or "%zz", is kept
// as it stands.
std::string url_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
                   hex_digit(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

// Gives nullopt when the name is absent but an empty string for a bare "lang" or "lang=", and the
// first match wins. Names are decoded before the comparison, so "l%61ng=de" also matches "lang".
std::optional<std::string> query_value(std::string_view target, std::string_view name) {
    const auto question = target.find('?');
    if (question == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view query = target.substr(question + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        if (url_decode(pair.substr(0, eq)) == name) {
            return eq == std::string_view::npos ? std::string() : url_decode(pair.substr(eq + 1));
        }
        // Needed for the loop to end: npos + 1 wraps to 0, so remove_prefix would take nothing
        // away and the last pair would be read forever.
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// The day and month names come from fixed English tables, so the locale has no influence. The
// cache is per thread and needs no lock.
std::string http_date(std::chrono::system_clock::time_point now) {
    static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // Every answer carries the date; one formatting per second and thread is plenty.
    thread_local std::time_t cached_second = -1;
    thread_local std::string cached;
    if (t == cached_second) {
        return cached;
    }
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char out[40];
    std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", DAYS[tm.tm_wday % 7], tm.tm_mday,
                  MONTHS[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    cached_second = t;
    cached = out;
    return cached;
}

// Decides from the response alone. HTTP/1.0 always closes; HTTP/1.1 stays open unless the
// Connection field lists "close", in upper or lower case and also among other tokens.
bool keeps_connection(const CaptionResponse& response) {
    if (response.version() < 11) {
        return false;
    }
    const auto connection = response.find(beast_http::field::connection);
    return connection == response.end() || !beast_http::token_list(connection->value()).exists("close");
}

// The pointer may be null: a caption request then gets an empty caption, and "/captions" is
// answered by caption() as well.
CaptionHandler::CaptionHandler(std::shared_ptr<const ServedCaptions> captions)
    : captions_(std::move(captions)) {}

namespace {

unsigned answer_version(unsigned request_version) {
    return request_version >= 11 ? 11 : 10;
}

CaptionResponse ok_response(std::string type, std::string body, unsigned version,
                            std::chrono::system_clock::time_point now) {
    CaptionResponse res{beast_http::status::ok, version};
    res.set(beast_http::field::date, http_date(now));
    res.set(beast_http::field::content_type, type);
    // The size has to be taken before the body is moved from.
    res.set(beast_http::field::content_length, std::to_string(body.size()));
    res.set(beast_http::field::cache_control, "no-store");
    res.body() = std::move(body);
    return res;
}

} // namespace

CaptionResponse CaptionHandler::error_response(beast_http::status status, bool head_request,
                                               std::chrono::system_clock::time_point now, unsigned version) {
    CaptionResponse res{status, answer_version(version)};
    // For 501 the body is "501 Not Implemented" and a line feed, so Content-Length is 20, also for
    // HEAD, where the body itself is left out.
    std::string body = std::to_string(static_cast<unsigned>(status)) + " " +
                       std::string(beast_http::obsolete_reason(status)) + "\n";
    res.set(beast_http::field::date, http_date(now));
    res.set(beast_http::field::connection, "close");
    res.set(beast_http::field::content_type, "text/plain; charset=utf-8");
    res.set(beast_http::field::content_length, std::to_string(body.size()));
    // A response to HEAD carries the headers a GET would get, never a body.
    if (!head_request) {
        res.body() = std::move(body);
    }
    return res;
}

CaptionResponse CaptionHandler::caption(std::string_view target, unsigned version,
                                        std::chrono::system_clock::time_point now) const {
    QString text;
    if (captions_) {
        const auto lang = query_value(target, "lang");
        // A language that is not running tonight answers an empty caption, so a page set up
        // for it stays blank rather than broken.
        text = lang && !lang->empty() ? captions_->caption_for(*lang).value_or(QString())
                                      : captions_->primary_caption();
    }
    return ok_response("application/json", caption_object_json(text.trimmed()), version, now);
}

CaptionResponse CaptionHandler::operator()(const CaptionRequest& request,
                                           std::chrono::system_clock::time_point now) const {
    const unsigned version = answer_version(request.version());
    if (request.method() != beast_http::verb::get) {
        return error_response(beast_http::status::not_implemented, request.method() == beast_http::verb::head,
                              now, version);
    }
    const std::string_view target(request.target().data(), request.target().size());
    const std::string_view path = request_path(target);
    // The order of the branches matters. "/captions" also begins with the eight characters of
    // "/caption", so the exact match has to be tried first. When there is no caption source or it
    // returns no audience answer, "/captions" falls through to the prefix match and gets the
    // single caption.
    CaptionResponse res;
    if (path == "/" || path == "/index.html") {
        const auto lang = query_value(target, "lang");
        res = ok_response("text/html; charset=utf-8",
                          lang && !lang->empty() ? overlay_page_for_language(*lang) : std::string(OBS_PAGE),
                          version, now);
    } else if (path == "/live") {
        res = ok_response("text/html; charset=utf-8", std::string(AUDIENCE_PAGE), version, now);
    } else if (auto audience =
                   path == "/captions" && captions_ ? captions_->audience_captions(target) : std::nullopt) {
        res = ok_response("application/json", std::move(*audience), version, now);
    } else if (path.substr(0, 8) == "/caption") {
        res = caption(target, version, now);
    } else {
        res = CaptionResponse{beast_http::status::not_found, version};
        res.set(beast_http::field::date, http_date(now));
        // No length: the end of the connection ends the answer.
        if (version >= 11) {
            res.set(beast_http::field::connection, "close");
        }
        return res;
    }
    // Only HTTP/1.1 needs the field, since keeps_connection closes older versions anyway.
    if (version >= 11 && !request.keep_alive()) {
        res.set(beast_http::field::connection, "close");
    }
    return res;
}

std::string serialize_response(const CaptionResponse& response) {
    // Written by hand rather than through Beast's serializer so that the wire form is exactly the
    // fields set above: no header is added and none is reordered.
    std::string out;
    out.reserve(128 + response.body().size());
    out += response.version() >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
    out += std::to_string(response.result_int());
    out += ' ';
    out += std::string_view(response.reason().data(), response.reason().size());
    out += "\r\n";
    for (const auto& field : response) {
        out += std::string_view(field.name_string().data(), field.name_string().size());
        out += ": ";
        out += std::string_view(field.value().data(), field.value().size());
        out += "\r\n";
    }
    out += "\r\n";
    out += response.body();
    return out;
}

CaptionExchange::CaptionExchange(const CaptionHandler& handler, const CaptionServerLimits& limits)
    : handler_(handler), limits_(limits) {
    begin_request();
}

// The second test covers a header whose bytes the parser has already taken out of pending_. It
// needs !finished_ because header_consumed_ keeps its value after an answer until begin_request.
bool CaptionExchange::has_partial_request() const {
    return !pending_.empty() || (!finished_ && header_consumed_ > 0);
}

// A parser serves one message, so each request gets a new one and the limits are set again. With
// eager, one put can read the header and the body. pending_ is left alone, as it may already hold
// the start of the next request.
void CaptionExchange::begin_request() {
    parser_.emplace();
    parser_->header_limit(limits_.header_limit);
    parser_->body_limit(limits_.body_limit);
    parser_->eager(true);
    header_consumed_ = 0;
    finished_ = false;
    keep_alive_ = false;
}

std::optional<std::string> CaptionExchange::feed(std::string_view bytes,
                                                 std::chrono::system_clock::time_point now) {
    if (finished_) {
        if (!keep_alive_) {
            return std::nullopt;
        }
        begin_request();
    }
    pending_.append(bytes.data(), bytes.size());
    if (pending_.empty()) {
        return std::nullopt;
    }
    auto& parser = *parser_;
    for (;;) {
        error_code ec;
        // Sampled before put, which may finish the header in this very call; those bytes still
        // have to be counted.
        const bool header_was_done = parser.is_header_done();
        const std::size_t used = parser.put(boost::asio::buffer(pending_.data(), pending_.size()), ec);
        pending_.erase(0, used);
        if (!header_was_done) {
            header_consumed_ += used;
        }
        // The parser checks its limit against each buffer it is given, and it consumes the start
        // line and whole fields as they come; the limit on the header as a whole is kept here.
        if ((!ec || ec == beast_http::error::need_more) && !parser.is_header_done() &&
            header_consumed_ + pending_.size() > limits_.header_limit) {
            ec = beast_http::error::header_limit;
        }
        // Comes after the limit check, which may have replaced need_more. With a limit of 100, 70
        // bytes consumed and 31 waiting make 101, and the request is refused instead of waiting
        // for more.
        if (ec == beast_http::error::need_more) {
            return std::nullopt;
        }
        if (ec) {
            finished_ = true;
            keep_alive_ = false;
            beast_http::status status = beast_http::status::bad_request;
            if (ec == beast_http::error::header_limit) {
                // No line end within the limit: the request line alone is too long.
                const auto line_end = pending_.find('\n');
                // Once the parser has taken the start line, the fields are what is too long, hence
                // 431. With nothing consumed and a limit of 100, a line feed at offset 100 or
                // later gives 414, one at offset 99 gives 431.
                status = header_consumed_ == 0 &&
                                 (line_end == std::string::npos || line_end >= limits_.header_limit)
                             ? beast_http::status::uri_too_long
                             : beast_http::status::request_header_fields_too_large;
            } else if (ec == beast_http::error::body_limit) {
                status = beast_http::status::payload_too_large;
            }
            // Until the header is complete, the method and version may not have been read, so the
            // answer falls back to HTTP/1.0 with a body.
            const bool header_done = parser.is_header_done();
            const bool head = header_done && parser.get().method() == beast_http::verb::head;
            return serialize_response(
                CaptionHandler::error_response(status, head, now, header_done ? parser.get().version() : 10));
        }
        if (parser.is_done()) {
            finished_ = true;
            CaptionResponse res = handler_(parser.get(), now);
            // Has to come before keep_alive_ is set, so that the header sent and the state kept
            // here say the same.
            if (last_answer_ && keeps_connection(res)) {
                res.set(beast_http::field::connection, "close");
            }
            keep_alive_ = keeps_connection(res);
            return serialize_response(res);
        }
        // No error, nothing consumed and not done: another pass over the same bytes would loop
        // forever, so wait for more.
        if (used == 0) {
            return std::nullopt;
        }
    }
}

// Two complete requests in bytes give two answers, one after the other, with the same time. An
// unfinished request at the end gets no answer unless it breaks a limit or fails to parse.
std::string answer_request_bytes(const CaptionHandler& handler, std::string_view bytes,
                                 const CaptionServerLimits& limits) {
    CaptionExchange exchange(handler, limits);
    const auto now = std::chrono::system_clock::now();
    std::string out;
    auto answer = exchange.feed(bytes, now);
    while (answer) {
        out += *answer;
        answer = exchange.keep_alive() ? exchange.feed({}, now) : std::nullopt;
    }
    return out;
}
