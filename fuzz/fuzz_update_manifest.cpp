// Fuzzes reading the update manifest: whatever it holds, an offer only ever points the browser
// at an http or https address.

#include "ui/update_check.h"

#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    static const QString fallback = QStringLiteral("https://example.invalid/download");
    for (const QString running : {QStringLiteral("1.0.0"), QStringLiteral("2.3")}) {
        const auto offer = read_update_manifest(body, running, fallback);
        if (offer) {
            const QString scheme = QUrl(offer->url).scheme();
            if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
                std::abort();
            }
        }
    }
    return 0;
}
