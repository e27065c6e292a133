// Fuzzes the control server's request handling as a connection runs it: the bytes parsed as an
// HTTP request within the server's limits, then who may ask and which command it is, in both
// modes; and the same bytes as a WebSocket message.

#include "control/control_protocol.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace http = boost::beast::http;

namespace {
std::string_view sv(boost::beast::string_view text) {
    return {text.data(), text.size()};
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    std::string error;
    if (const auto command = parse_control_message(bytes, error)) {
        if (control_action_name(command->action)[0] == '\0') {
            std::abort(); // every command has a name
        }
    } else if (error.empty()) {
        std::abort(); // a refusal always says why
    }

    http::request_parser<http::string_body> parser;
    parser.header_limit(8 * 1024);
    parser.body_limit(16 * 1024);
    parser.eager(true);
    boost::system::error_code ec;
    parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec || !parser.is_done()) {
        return 0;
    }
    const auto& request = parser.get();
    for (const bool lan : {false, true}) {
        const ControlCaller caller{lan, sv(request[http::field::authorization]), sv(request.target()),
                                   sv(request[http::field::origin]), sv(request[http::field::host])};
        const ControlAccess access = check_control_access(caller, "fuzz-token");
        if (lan && access == ControlAccess::Allowed &&
            request.target().find("fuzz-token") == std::string_view::npos &&
            sv(request[http::field::authorization]).find("fuzz-token") == std::string_view::npos) {
            std::abort(); // nobody gets in without the token
        }
    }
    const ControlRoute route =
        route_control_request(sv(request.method_string()), sv(request.target()), request.body(), false);
    if (route.kind == ControlRoute::Kind::Refused && (route.error.empty() || route.status < 400)) {
        std::abort();
    }
    if (route.kind == ControlRoute::Kind::Action && request.method() != http::verb::post) {
        std::abort(); // actions only by POST
    }
    return 0;
}
