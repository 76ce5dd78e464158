/*
 * Supplies the non-template helpers for stored enumerations: making a title and reading a JSON
 * string.
 */
#include "Model/StoredCases.hpp"

#include <cmath>
#include <cstdio>

#include "System/ASCII.hpp"
#include "System/JSONReader.hpp"

namespace dorovuzeze {

std::string capitalizedTitle(std::string_view rawValue) {
    std::string out(rawValue);
    // Empty text has no first letter to change.
    if (!out.empty()) out[0] = ascii::uppered(out[0]);
    return out;
}

std::string readStoredText(const JSONValue& json) { return json.string(); }

}  // namespace dorovuzeze
