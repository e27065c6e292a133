#pragma once

#include <QHostAddress>
#include <QList>
#include <QStringList>

// The addresses by which phones on the same network reach this computer: IPv4, on interfaces
// that are up, without loopback and link-local ones; private LAN ranges first, in the order given.
QStringList lan_addresses(const QList<QHostAddress>& candidates);
// The same for this computer's interfaces now.
QStringList lan_addresses();
