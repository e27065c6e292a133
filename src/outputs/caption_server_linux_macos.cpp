// The caption server's listener on Linux and macOS.
#include "outputs/caption_server_platform.h"

#include <sys/socket.h>

#include <cerrno>

void prepare_listener(boost::asio::ip::tcp::acceptor& acceptor, bool shared_port,
                      boost::system::error_code& ec) {
    acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
#ifdef SO_REUSEPORT
    // Skipped when the first option failed, so `ec` keeps that error.
    if (!ec && shared_port) {
        const int on = 1;
        // setsockopt reports through errno, which is copied into `ec` so the caller checks one
        // place.
        if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
            ec.assign(errno, boost::system::system_category());
        }
    }
#else
    (void)shared_port;
#endif
}

bool listeners_share_port() {
#ifdef __linux__
    return true;
#else
    // Elsewhere SO_REUSEPORT either does not exist or gives every connection to one socket.
    return false;
#endif
}

void stop_listening(boost::asio::ip::tcp::acceptor::native_handle_type handle) {
    ::shutdown(handle, SHUT_RDWR);
}

std::size_t peek_received(boost::asio::ip::tcp::socket::native_handle_type handle, char* buffer,
                          std::size_t size) {
    ssize_t n;
    // Only an interruption by a signal is retried; an empty queue fails with another errno and
    // ends the loop.
    do {
        n = ::recv(handle, buffer, size, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // A peer's orderly close (0) and an error (-1) both become 0; casting -1 would give a huge
    // count.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}
