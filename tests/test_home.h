#pragma once

#include <QString>

// Every test binary links test_home.cpp: before main() runs it points HOME and the XDG folders
// at a fresh temporary folder (removed at exit), so a test started straight from a debugger or
// an IDE can never read, overwrite or delete the tester's own settings, blocked words or
// credentials. A folder that scripts/run-test.sh made for this very run is kept, with the audio
// rig's .asoundrc in it. With VANNOR_HOME_GUARD_REPORT set, the guard appends the HOME it chose
// to that file (for tests/tools/check_home_guard.sh).
//
// The folder HOME points at for this process.
QString test_home();
