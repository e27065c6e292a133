#pragma once

#include <string>
#include <string_view>

// `OBS_PAGE`: the overlay page the caption server sends at "/" (UTF-8). It polls "/caption" on
// its own origin four times a second; see overlay_page.cpp for its query parameters.
extern const std::string_view OBS_PAGE;

// The overlay page for one language: OBS_PAGE polling "/caption?lang=CODE" instead. Characters
// other than letters, digits and "-" are percent-encoded, so any code stays inside the address.
std::string overlay_page_for_language(std::string_view code);
