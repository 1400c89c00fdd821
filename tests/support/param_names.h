#pragma once
// Readable names for the cases of parameterised tests, so that GoogleTest and
// ctest show "Mean0_5" or "TwoLayers" rather than "/3" or the parameter's bytes.

#include <sstream>
#include <string>

namespace test_support {

// A number as a test-name part: "0.5" gives "0_5", "1e-05" gives "1em05".
inline std::string numberName(double value) {
    std::ostringstream text;
    text << value;
    std::string name;
    for (char c : text.str()) {
        if (c == '.') {
            name += '_';
        } else if (c == '-') {
            name += 'm';
        } else if (c != '+') {
            name += c;
        }
    }
    return name;
}

inline std::string layersName(int layers) {
    return layers == 1 ? "OneLayer" : layers == 2 ? "TwoLayers" : std::to_string(layers) + "Layers";
}

}  // namespace test_support
