#pragma once
// Require header lines of a shape a hostile peer may send, for the tests and the benchmark that
// feed the SIP module such requests.
#include <functional>
#include <string>

namespace vtest {

// Require lines of `value(i)` tags joined by commas, each line up to 7,900 bytes (under the 8 KB
// line limit), until the lines together reach `total` bytes.
inline std::string RequireLines(size_t total, const std::function<std::string(int)>& value) {
    std::string lines, line;
    for (int i = 0; lines.size() + line.size() < total; ++i) {
        const std::string tag = value(i);
        if (line.size() + tag.size() + 1 > 7900) {
            lines += "Require: " + line + "\r\n";
            line.clear();
        }
        line += (line.empty() ? "" : ",") + tag;
    }
    return line.empty() ? lines : lines + "Require: " + line + "\r\n";
}

}  // namespace vtest
