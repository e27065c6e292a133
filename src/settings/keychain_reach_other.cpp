// system_keychain_reachable on macOS and Windows: the system's keychain is always there.
#include "settings/keychain_reach.h"

#if defined(_WIN32) || defined(__APPLE__)
bool system_keychain_reachable() {
    return true;
}
#endif
