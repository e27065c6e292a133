#pragma once

#include <cstddef>

// The process's limit on open files (descriptors, sockets and pipes alike).

// Raises the soft limit to the hard one, so that a flood of connections to the caption server
// cannot starve the rest of the process (macOS starts programs at 256). Called once from main.
void raise_open_files_limit();

// The soft limit now in force; 0 when the system sets none this process can see.
std::size_t open_files_limit();
