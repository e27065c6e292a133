// The caption server's listener on Windows.
#include "outputs/caption_server_platform.h"

#include <winsock2.h>

#include <algorithm>

bool listeners_share_port() {
    return false;
}

void prepare_listener(boost::asio::ip::tcp::acceptor& acceptor, bool, boost::system::error_code&) {
    BOOL exclusive = TRUE;
    ::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
}

void stop_listening(boost::asio::ip::tcp::acceptor::native_handle_type handle) {
    ::shutdown(handle, SD_BOTH);
}

std::size_t peek_received(boost::asio::ip::tcp::socket::native_handle_type handle, char* buffer,
                          std::size_t size) {
    // No flag makes a single receive not wait: ask how much is there, and peek no more than that
    // (which a receive hands over at once even on a blocking socket).
    u_long available = 0;
    if (::ioctlsocket(handle, FIONREAD, &available) != 0 || available == 0) {
        return 0;
    }
    const int wanted = static_cast<int>(std::min<std::size_t>({size, available, 1u << 30}));
    const int n = ::recv(handle, buffer, wanted, MSG_PEEK);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}
