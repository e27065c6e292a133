// The caption server's listener on Linux and macOS.
#include "outputs/caption_server_platform.h"

#ifndef _WIN32
#include <sys/socket.h>

void prepare_listener(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
    acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
}

void stop_listening(boost::asio::ip::tcp::acceptor::native_handle_type handle) { ::shutdown(handle, SHUT_RDWR); }
#endif
