#pragma once

#include <string>
#include <string_view>
#include <vector>

// The interface texts shown to the user that are not control captions, read by key at
// the moment they are shown, so that a language change reaches the next message at once.
// The entries are fixed; only their texts change. Texts are windows-1251 bytes.
class StringCatalogue {
public:
    struct Entry {
        std::string key;
        std::string text;
        std::string hint; // a language file may set it; the catalogue never uses it
    };

    StringCatalogue(); // every entry holds its built-in text

    // The current text of a key, which code names exactly; empty for a key that is not there.
    const std::string& text(std::string_view key) const;

    // Sets the text of the entry whose key matches without regard to letter case;
    // false when no entry has that key.
    bool set(std::string_view key, std::string text, std::string hint = {});

    const std::vector<Entry>& entries() const { return entries_; }

    // The add and edit dialogs tell their mode by their own caption: the strnew text means adding.
    bool isAddingCaption(std::string_view caption) const { return caption == text("strnew"); }

private:
    std::vector<Entry> entries_;
};
