/*
 * Finds the user's configuration and data folders and reads and writes whole files there. A write
 * goes to a locked temporary file in the target's folder, which is flushed and then renamed over
 * the target, so a reader sees either the old content or the new. The lock tells the clean-up of
 * another save that the temporary file is in use. Write failures are thrown as RegistryError,
 * while a failed read is returned to the caller with its reason.
 */
#include "settings/UserFiles.h"

#include "settings/UserRegistry.h"
#include "tables/FileIo.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace settings::userfiles {

namespace {

// An empty HOME counts as unset; the password database is asked next, and the root folder is the
// last resort.
std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

std::filesystem::path xdgFolder(const char* variable, const char* fallback) {
    // Testing the first character rejects both an empty value and a relative one:
    // XDG_CONFIG_HOME=conf still gives ~/.config.
    if (const char* value = std::getenv(variable); value && *value == '/')
        return value;
    return homeFolder() / fallback;
}

[[noreturn]] void fail(std::string_view what, const std::filesystem::path& file, int error) {
    throw RegistryError("Cannot write the " + std::string(what) + " \"" + file.string() +
                        "\": " + std::strerror(error));
}

// A temporary file, removed unless told that it was renamed.
struct TempFile {
    tables::fileio::Fd fd;
    std::string path;
    bool keep = false;
    ~TempFile() {
        // An empty path means there is no file to remove. This body runs before the members are
        // destroyed, so the name goes while fd is still held.
        if (!keep && !path.empty())
            ::unlink(path.c_str());
    }
};

// Makes the temporary file beside `file` and locks it. Another save's clean-up may remove a file in the
// moment between its making and its lock; it is then made anew.
void makeTemporary(TempFile& temp, const std::filesystem::path& file, std::string_view what) {
    for (int attempt = 0;; ++attempt) {
        // mkstemp overwrites the six X in place, so each attempt needs a fresh template.
        temp.path = file.string() + ".XXXXXX";
        temp.fd = tables::fileio::Fd(::mkstemp(temp.path.data()));
        if (!temp.fd.valid()) {
            const int error = errno;
            // No file was made, so the destructor must not unlink the leftover template name.
            temp.path.clear();
            fail(what, file, error);
        }
        if (::flock(temp.fd.get(), LOCK_EX) != 0)
            fail(what, file, errno);
        struct stat mine {
        }, named{};
        // The open file and the name must still be the same inode on the same device. If the file
        // was removed before the lock was taken, lstat fails or finds another file, and the lock
        // protects nothing.
        if (::fstat(temp.fd.get(), &mine) == 0 && ::lstat(temp.path.c_str(), &named) == 0 &&
            mine.st_ino == named.st_ino && mine.st_dev == named.st_dev)
            return;
        temp.fd.close();
        // The name may belong to another save by now, so it is forgotten rather than unlinked.
        temp.path.clear();
        if (attempt == 10)
            fail(what, file, EAGAIN);
    }
}

} // namespace

std::filesystem::path configHome() {
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path dataHome() {
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}

void makeFolder(const std::filesystem::path& folder, std::string_view what) {
    // A bare file name has an empty parent path, which means the current folder: nothing to make.
    if (folder.empty())
        return;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            throw RegistryError("Cannot write the " + std::string(what) + ": \"" + folder.string() +
                                "\" is not a folder");
        return;
    }
    // Parents are made first. The recursion ends at the first folder that exists, or at the root,
    // which is its own parent.
    if (folder.has_parent_path() && folder.parent_path() != folder)
        makeFolder(folder.parent_path(), what);
    // EEXIST is accepted because another process may make the folder between the stat and this
    // call.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        fail(what, folder, errno);
}

void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, std::string_view what) {
    const std::filesystem::path folder = file.parent_path();
    makeFolder(folder, what);
    tables::fileio::removeStaleTemporaries(file);
    TempFile temp;
    makeTemporary(temp, file, what);
    // The mode is set before the first byte is written, whatever the umask, and the rename carries
    // it over to the target.
    if (::fchmod(temp.fd.get(), 0600) != 0)
        fail(what, file, errno);
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(temp.fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes no bytes is reported as EIO, since repeating it could loop forever. A
        // partial write goes on from where it stopped: after 4096 of 10000 bytes, the next one
        // starts at offset 4096.
        if (n <= 0)
            fail(what, file, n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(temp.fd.get()) != 0)
        fail(what, file, errno);
    // The lock is held through the rename: until then another save's clean-up takes the file for its own.
    if (::rename(temp.path.c_str(), file.c_str()) != 0)
        fail(what, file, errno);
    // The temporary name is gone after the rename. This is set before the close, so that a failing
    // close does not unlink that name.
    temp.keep = true;
    if (!temp.fd.close())
        fail(what, file, errno);
    // The rename itself reaches the disk only with the folder.
    tables::fileio::flushFolder(folder);
}

// An empty file gives an empty string, which callers can tell from nullopt, the sign of a failure.
std::optional<std::string> readWholeFile(const std::filesystem::path& file, std::string& error) {
    const tables::fileio::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    std::string content;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

} // namespace settings::userfiles
