// Fuzzes the control server's OSC packets: whatever arrives on the UDP port is either one
// command at a /vannor/ address or refused with a reason, never read past its end.

#include "control/control_protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of the exact size, so that a read past the packet is seen.
    const std::vector<std::uint8_t> packet(data, data + size);
    std::string error;
    const auto command = parse_control_osc(packet.data(), packet.size(), error);
    if (!command && error.empty()) {
        std::abort();
    }
    if (command && command->action == ControlAction::Language && command->target.empty()) {
        std::abort();
    }
    return 0;
}
