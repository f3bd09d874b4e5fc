#pragma once

#include <filesystem>
#include <string>

namespace testutil {

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    // Under another folder: a benchmark of a durable path runs on the data folder's file system.
    explicit TempDir(const std::filesystem::path& under);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Changes the process's working folder for its lifetime and changes it back after.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::filesystem::path& folder);
    ~WorkingFolder();
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path previous_;
};

std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& bytes);

// A settings file's text in UTF-8, decoded by the C library's iconv: the program writes it in UTF-16LE after a
// byte-order mark. A file without the mark, or one iconv cannot decode, gives a text that says so.
std::string readSettingsText(const std::filesystem::path& file);

} // namespace testutil
