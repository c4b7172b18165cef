#pragma once
#include <string_view>

namespace velmora {

// Writes every byte to the descriptor, going on after interruptions and short writes. False when a
// write fails, with errno saying why (EIO when the descriptor took nothing).
bool write_all(int fd, std::string_view bytes);

// The same on a socket, where a peer that went away must not raise SIGPIPE. False when a send fails.
bool send_all(int fd, std::string_view bytes);

}  // namespace velmora
