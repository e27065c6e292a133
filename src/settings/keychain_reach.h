#pragma once

// Whether the system keychain can be reached at all before asking it. On Linux and the other
// Unix desktops the keychains (the Secret Service, KWallet) answer over the D-Bus session bus:
// with no bus (no DBUS_SESSION_BUS_ADDRESS and no bus socket in the runtime folder, as on a
// machine without a desktop session) there is no keychain, and asking would only load the
// keychain and bus libraries for a refusal (or autolaunch a bus of our own, with no keychain
// in it). macOS and Windows always have theirs.
bool system_keychain_reachable();
