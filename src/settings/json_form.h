#pragma once

#include "settings/settings_record.h"

#include <string>

// The one JSON text form the product writes (the settings and credentials files, the caption
// object, ProPresenter bodies): one line without a line end, ", " between members, ": " after
// names, pure ASCII (everything else as lower-case \u escapes, surrogate pairs beyond U+FFFF),
// integers without a point, floats in the shortest form that reads back equal (whole values
// keep ".0"). Non-finite floats, which JSON cannot hold, are written as null.
std::string json_form(const Json& value);
