#pragma once

#include <string_view>

// `OBS_PAGE`: the overlay page the caption server sends at "/" (UTF-8). It polls "/caption" on
// its own origin four times a second; see overlay_page.cpp for its query parameters.
extern const std::string_view OBS_PAGE;
