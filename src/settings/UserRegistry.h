#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

// A failure to write the registry file; what() names the file and the reason.
class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class ValueType { String, Dword, Binary, Other };

// The current user's registry hive, kept in one file in the registry export format
// ("Windows Registry Editor Version 5.00"). Key paths are relative to
// HKEY_CURRENT_USER ("Software\\Quillpost"); key and value names compare without
// regard to the case of Latin letters, as the registry does. Names and string data
// cross this interface as windows-1251 bytes; the file itself holds UTF-16LE, as
// regedit writes it.
//
// Every key and value of the file is kept, including keys this program never reads
// and value types it does not know, and written back as it was read.
class UserRegistry {
public:
    // $XDG_CONFIG_HOME/Quillpost/user.reg, or ~/.config/Quillpost/user.reg.
    static std::filesystem::path defaultPath();

    UserRegistry();
    explicit UserRegistry(std::filesystem::path file);

    const std::filesystem::path& path() const { return file_; }

    // Reads the file. A missing file gives an empty hive. A file that cannot be read
    // or parsed is renamed to "user.reg.damaged" (never overwritten) and the hive is
    // left empty; damageNote() then says what happened.
    void load();

    // Writes the whole hive: a temporary file in the same folder, flushed to disk,
    // then renamed over the old one. The file is readable only by the user, and a
    // folder created on the way only by the user. Throws RegistryError.
    void save() const;

    std::optional<std::string> damageNote() const { return damageNote_; }
    // After a load that set a damaged file aside: where it was kept (empty when it could not be moved).
    std::optional<std::filesystem::path> damagedCopy() const { return damagedCopy_; }
    // After a load: the string values whose data could not be decoded, as "[key] \"name\"" in UTF-8.
    // They read as values of another type and are written back as they were read.
    const std::vector<std::string>& undecodableValues() const { return undecodable_; }

    bool keyExists(std::string_view key) const;
    // Names of the direct subkeys, in the order the file lists them.
    std::vector<std::string> subkeys(std::string_view key) const;
    void createKey(std::string_view key);

    bool valueExists(std::string_view key, std::string_view name) const;
    std::optional<ValueType> valueType(std::string_view key, std::string_view name) const;
    // Names of the values of a key, in file order; "" is the default value.
    std::vector<std::string> valueNames(std::string_view key) const;

    // Each returns nullopt when the value is missing or of another type.
    std::optional<std::string> readString(std::string_view key, std::string_view name) const;
    std::optional<std::uint32_t> readDword(std::string_view key, std::string_view name) const;
    std::optional<std::vector<std::uint8_t>> readBinary(std::string_view key, std::string_view name) const;

    // Each creates the key when needed and replaces a value of the same name in place,
    // whatever its type was.
    void writeString(std::string_view key, std::string_view name, std::string_view text);
    void writeDword(std::string_view key, std::string_view name, std::uint32_t number);
    void writeBinary(std::string_view key, std::string_view name, const std::vector<std::uint8_t>& bytes);

    // The parsed form, shared with the file reader and writer.
    struct Value {
        std::string name; // UTF-8; empty for the default value "@"
        ValueType type = ValueType::String;
        std::string text; // String: UTF-8
        std::uint32_t dword = 0;
        std::vector<std::uint8_t> bytes; // Binary and Other
        std::string tag;                 // Other: the type as written, e.g. "hex(2)"
        bool operator==(const Value&) const = default;
    };
    struct Key {
        std::string path; // UTF-8, from the root: "HKEY_CURRENT_USER\\Software\\Quillpost"
        std::vector<Value> values;
        bool operator==(const Key&) const = default;
    };

private:
    const Key* findKey(std::string_view key) const;
    Key& keyForWrite(std::string_view key);
    const Value* findValue(std::string_view key, std::string_view name) const;
    Value& valueForWrite(std::string_view key, std::string_view name);
    void setAside(const std::string& reason);

    std::filesystem::path file_;
    std::vector<Key> keys_;
    std::optional<std::string> damageNote_;
    std::optional<std::filesystem::path> damagedCopy_;
    std::vector<std::string> undecodable_;
};

} // namespace settings
