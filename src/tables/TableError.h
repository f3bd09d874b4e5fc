#pragma once

#include <stdexcept>
#include <string>

namespace tables {

// A failure of a table, memo or index file. The text names the file and says what went wrong;
// accessDenied() tells a refusal by the operating system (no right to open or write) from the rest.
class TableError : public std::runtime_error {
public:
    explicit TableError(const std::string& message, bool accessDenied = false)
        : std::runtime_error(message), accessDenied_(accessDenied) {}
    bool accessDenied() const { return accessDenied_; }

private:
    bool accessDenied_;
};

} // namespace tables
