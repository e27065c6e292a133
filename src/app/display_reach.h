#pragma once

#include <QString>

#include <chrono>
#include <optional>

// Whether the window system Qt is about to use can be reached. Qt ends the process with an
// abort when its platform cannot connect (a core dump, no word the operator can act on); on
// X11 the app asks first, for a while, since a display that is starting or resetting answers a
// moment later. Nothing (reachable, or a platform this check does not know) or why not.
std::optional<QString> unreachable_display(std::chrono::milliseconds patience);
