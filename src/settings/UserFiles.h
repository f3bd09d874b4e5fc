#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The per-user files of the program: where they live and how they are written so that
// only the user can read them and a crash never leaves half a file.
namespace settings::userfiles {

// $XDG_CONFIG_HOME, or ~/.config when it is unset or not absolute.
std::filesystem::path configHome();
// $XDG_DATA_HOME, or ~/.local/share when it is unset or not absolute.
std::filesystem::path dataHome();

// Creates the folder and any missing parents with mode 0700. Throws RegistryError naming `what`.
void makeFolder(const std::filesystem::path& folder, std::string_view what);

// Writes a temporary file with mode 0600 beside `file`, flushes it to disk and renames it
// over `file`. Temporary files that an earlier, killed save left behind are removed first.
// Throws RegistryError naming `what` and the file.
void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, std::string_view what);

// The whole content of a file; nullopt with `error` set when it cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& file, std::string& error);

} // namespace settings::userfiles
