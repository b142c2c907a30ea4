// Replacing files safely on POSIX systems: a new file of a random name
// beside the old one, created exclusively and renamed over it once complete,
// a file of several hard links too; devices and FIFOs are written into.
#include "pictures/formats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

bool IsSpecialFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

namespace {

bool WriteAllFd(int fd, const std::vector<uint8_t>& bytes, std::string* error) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            *error = std::strerror(errno);
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// The process's file-creation mask: from /proc where Linux shows it, else
// by setting it and back (which other threads could see for a moment).
mode_t Umask() {
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// A name beside `path` that nobody can guess: 16 random hex digits.
std::string TempNameBeside(const std::string& path) {
    thread_local std::mt19937_64 random{std::random_device{}() ^
                                        (static_cast<uint64_t>(::getpid()) << 32)};
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    char name[40];
    std::snprintf(name, sizeof name, ".scrivelle-%016llx.tmp",
                  static_cast<unsigned long long>(random()));
    return folder + name;
}

bool WriteReplacing(const std::string& given, const std::vector<uint8_t>& bytes, std::string* error,
                    bool (*proceed)()) {
    if (given == "-") {
        std::fflush(stdout);
        return WriteAllFd(STDOUT_FILENO, bytes, error);
    }
    // A symlink at the target: the file it names is the one replaced.
    std::string path = given;
    struct stat link;
    if (::lstat(given.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char* resolved = ::realpath(given.c_str(), nullptr);
        if (resolved) {
            path = resolved;
            std::free(resolved);
        }
    }
    struct stat target;
    const bool exists = ::stat(path.c_str(), &target) == 0;
    if (exists && S_ISDIR(target.st_mode)) {
        *error = "it is a folder";
        return false;
    }
    if (exists && !S_ISREG(target.st_mode)) {
        // A device, FIFO or socket is written into, never replaced. A file
        // of several hard links is replaced like any other, as `sed -i`
        // does: written in place, a kill or a full disk would leave it cut
        // short under every name; its other names keep the old picture.
        if (proceed && !proceed()) {
            *error = "abandoned";
            return false;
        }
        const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            *error = std::strerror(errno);
            return false;
        }
        bool ok = WriteAllFd(fd, bytes, error);
        if (::close(fd) != 0 && ok) {
            *error = std::strerror(errno);
            ok = false;
        }
        return ok;
    }

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = TempNameBeside(path);
        // O_EXCL with O_CREAT: an existing name, a symlink planted there
        // included, is refused, never followed.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    // The replaced file's mode and, where allowed, its owner; a new file
    // gets the mode the umask gives.
    const mode_t mode = exists ? (target.st_mode & 07777) : (0666 & ~Umask());
    if (exists && (target.st_uid != ::geteuid() || target.st_gid != ::getegid())) {
        if (::fchown(fd, target.st_uid, target.st_gid) != 0) {
            // Only a privileged process may give a file away; it stays ours.
        }
    }
    bool ok = ::fchmod(fd, mode) == 0;  // after fchown, which may clear set-id bits
    if (!ok) *error = std::strerror(errno);
    ok = ok && WriteAllFd(fd, bytes, error);
    if (::close(fd) != 0 && ok) {
        *error = std::strerror(errno);
        ok = false;
    }
    if (ok && proceed && !proceed()) {
        ok = false;
        *error = "abandoned";
    }
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        *error = std::strerror(errno);
        ok = false;
    }
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace

bool WriteFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes,
                        std::string* error, bool (*proceed)()) {
    return WriteReplacing(path, bytes, error, proceed);
}
