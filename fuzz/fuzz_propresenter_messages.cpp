// Fuzzes reading ProPresenter's message list (the answer to the message listing request).

#include "outputs/propresenter_client.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const PpDiscovery found = pp_find_translation_message(body);
    if (found.message && !found.error.isEmpty()) {
        std::abort(); // never both a message and an error
    }
    return 0;
}
