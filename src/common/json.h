#pragma once

#include <nlohmann/json.hpp>

// The JSON value the product reads and writes: members keep the order they were written in.
using Json = nlohmann::ordered_json;
