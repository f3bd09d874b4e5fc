#pragma once

#include "text/Placeholders.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tables {

// A failure of a table, memo or index file. The text names the file and says what went wrong;
// accessDenied() tells a refusal by the operating system (no right to open or write) from the rest.
class TableError : public std::runtime_error {
public:
    explicit TableError(const std::string& message, bool accessDenied = false)
        : std::runtime_error(message), accessDenied_(accessDenied) {}
    // A failure the user is told about in the interface's language: the key of its catalogue text and the
    // values for its %1, %2 ...; the message is the English text for logs and tools.
    TableError(const std::string& message, std::string textKey, std::vector<std::string> textArgs)
        : std::runtime_error(message), accessDenied_(false), textKey_(std::move(textKey)),
          textArgs_(std::move(textArgs)) {}
    bool accessDenied() const { return accessDenied_; }
    const std::string& textKey() const { return textKey_; } // empty when there is none
    const std::vector<std::string>& textArgs() const { return textArgs_; }
    // The catalogue text of textKey() with its %1, %2 ... filled in; the message when there is no such text.
    std::string textIn(const std::string& pattern) const {
        if (textKey_.empty() || pattern.empty())
            return what();
        return placeholders::fillIn(pattern, textArgs_);
    }

private:
    bool accessDenied_;
    std::string textKey_;
    std::vector<std::string> textArgs_;
};

} // namespace tables
