/*
 * Picks this computer's IPv4 addresses in two stages: one overload gathers them from the running
 * interfaces, the other filters and ranks any list it is given, so the ranking works without real
 * network hardware.
 */
#include "common/lan_addresses.h"

#include <QNetworkInterface>

namespace {

bool is_private(const QHostAddress& a) {
    return a.isInSubnet(QHostAddress(QStringLiteral("10.0.0.0")), 8) ||
           a.isInSubnet(QHostAddress(QStringLiteral("172.16.0.0")), 12) ||
           a.isInSubnet(QHostAddress(QStringLiteral("192.168.0.0")), 16);
}

} // namespace

QStringList lan_addresses(const QList<QHostAddress>& candidates) {
    QStringList first;
    QStringList rest;
    for (const QHostAddress& a : candidates) {
        if (a.protocol() != QAbstractSocket::IPv4Protocol || a.isLoopback() ||
            a.isInSubnet(QHostAddress(QStringLiteral("169.254.0.0")), 16) || a.isNull()) {
            continue;
        }
        QStringList& list = is_private(a) ? first : rest;
        // An address found on two interfaces is listed once, at its first place.
        if (!list.contains(a.toString())) {
            list.append(a.toString());
        }
    }
    return first + rest;
}

QStringList lan_addresses() {
    QList<QHostAddress> candidates;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        // A loopback interface is dropped here as a whole; the other overload still tests each
        // address.
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack)) {
            continue;
        }
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            candidates.append(entry.ip());
        }
    }
    return lan_addresses(candidates);
}
