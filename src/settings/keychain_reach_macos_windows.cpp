// system_keychain_reachable on macOS and Windows: the system's keychain is always there.
#include "settings/keychain_reach.h"

bool system_keychain_reachable() {
    return true;
}
