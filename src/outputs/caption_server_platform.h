#pragma once

// The little of the caption server that differs between systems (caption_server_linux_macos.cpp,
// caption_server_windows.cpp); the rest is portable Asio.

#include <boost/asio/ip/tcp.hpp>

#include <cstddef>

// Socket options for the listening socket before it binds: on POSIX address reuse, so that a
// restart can bind the port its predecessor just left; on Windows exclusive use, since there
// address reuse would let us take a port another program listens on.
// `shared_port`: one of several sockets that listen on the same port (see
// listeners_share_port()).
void prepare_listener(boost::asio::ip::tcp::acceptor& acceptor, bool shared_port,
                      boost::system::error_code& ec);

// Whether the system spreads the connections to one port over several listening sockets of one
// process (Linux's SO_REUSEPORT), so that each serving thread can listen for itself.
bool listeners_share_port();

// Stops listening at once, from any thread, without closing the handle (the serving thread
// closes it). Linux then lets a new socket bind the port at once; elsewhere this fails
// harmlessly and the port is freed at the close a moment later.
void stop_listening(boost::asio::ip::tcp::acceptor::native_handle_type handle);

// Copies up to `size` of the bytes received on a connected socket but not yet read, leaving
// them to be read; never waits, whether or not the socket is non-blocking. Returns how many
// were copied: 0 when none are there (or the socket is no longer one).
std::size_t peek_received(boost::asio::ip::tcp::socket::native_handle_type handle, char* buffer,
                          std::size_t size);
