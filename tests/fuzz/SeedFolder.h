#pragma once

// A small sound data folder made with the program's own writers (operators, groups, contacts with their
// index, an outbox and an archive with memo texts), and inputs that stand for that folder with one of its
// files replaced: the input's first byte picks the file, the rest are its bytes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// The files an input can replace, by the number its first byte gives (modulo their count). The last is the
// phone book's sort journal, which the sound folder does not have.
const std::vector<std::string>& folderFiles();

// The sound folder's files by name, made once.
const std::map<std::string, std::string>& soundFolder();

// Writes the sound folder into dir with the file the input names replaced by the input's bytes; returns
// that file's name. An empty input writes the sound folder.
std::string writeFolder(const std::filesystem::path& dir, const std::uint8_t* data, std::size_t size);

// The input that replaces file (one of folderFiles()) with bytes.
std::string folderInput(const std::string& file, std::string_view bytes);

// Every regular file of dir by name, with its bytes.
std::map<std::string, std::string> filesOf(const std::filesystem::path& dir);

} // namespace fuzz
