// system_keychain_reachable on Linux and the other Unix desktops: a D-Bus session bus to ask.
#include "settings/keychain_reach.h"

#include <QByteArray>
#include <QFile>
#include <QtGlobal>

#include <sys/stat.h>

bool system_keychain_reachable() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        return true;
    }
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) {
        return false;
    }
    struct stat st {};
    const QByteArray bus = runtime + "/bus";
    return ::stat(bus.constData(), &st) == 0 && S_ISSOCK(st.st_mode);
}
