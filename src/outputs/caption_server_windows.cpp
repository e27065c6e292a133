// The caption server's listener on Windows.
#include "outputs/caption_server_platform.h"

#ifdef _WIN32
#include <winsock2.h>

bool listeners_share_port() { return false; }

void prepare_listener(boost::asio::ip::tcp::acceptor& acceptor, bool, boost::system::error_code&) {
    BOOL exclusive = TRUE;
    ::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive);
}

void stop_listening(boost::asio::ip::tcp::acceptor::native_handle_type handle) { ::shutdown(handle, SD_BOTH); }
#endif
