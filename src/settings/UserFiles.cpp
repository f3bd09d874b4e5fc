#include "settings/UserFiles.h"

#include "settings/UserRegistry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace settings::userfiles {

namespace {

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

std::filesystem::path xdgFolder(const char* variable, const char* fallback) {
    if (const char* value = std::getenv(variable); value && *value == '/')
        return value;
    return homeFolder() / fallback;
}

[[noreturn]] void fail(std::string_view what, const std::filesystem::path& file, int error) {
    throw RegistryError("Cannot write the " + std::string(what) + " \"" + file.string() +
                        "\": " + std::strerror(error));
}

// Closes a descriptor and removes a temporary file unless told that it was renamed.
struct TempFile {
    int fd = -1;
    std::string path;
    bool keep = false;
    ~TempFile() {
        if (fd >= 0)
            ::close(fd);
        if (!keep && !path.empty())
            ::unlink(path.c_str());
    }
};

} // namespace

std::filesystem::path configHome() {
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path dataHome() {
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}

void makeFolder(const std::filesystem::path& folder, std::string_view what) {
    if (folder.empty())
        return;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            throw RegistryError("Cannot write the " + std::string(what) + ": \"" + folder.string() +
                                "\" is not a folder");
        return;
    }
    if (folder.has_parent_path() && folder.parent_path() != folder)
        makeFolder(folder.parent_path(), what);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        fail(what, folder, errno);
}

void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, std::string_view what) {
    const std::filesystem::path folder = file.parent_path();
    makeFolder(folder, what);
    TempFile temp;
    temp.path = file.string() + ".XXXXXX";
    temp.fd = ::mkstemp(temp.path.data());
    if (temp.fd < 0) {
        const int error = errno;
        temp.path.clear();
        fail(what, file, error);
    }
    if (::fchmod(temp.fd, 0600) != 0)
        fail(what, file, errno);
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(temp.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(what, file, n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(temp.fd) != 0)
        fail(what, file, errno);
    const int fd = temp.fd;
    temp.fd = -1;
    if (::close(fd) != 0)
        fail(what, file, errno);
    if (::rename(temp.path.c_str(), file.c_str()) != 0)
        fail(what, file, errno);
    temp.keep = true;
    // The rename itself reaches the disk only with the folder.
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

std::optional<std::string> readWholeFile(const std::filesystem::path& file, std::string& error) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    std::string content;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

} // namespace settings::userfiles
