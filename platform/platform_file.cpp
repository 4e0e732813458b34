// Crash-safe small files over the POSIX file interface.
#include "platform/platform_file.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

namespace
{

// Closes a descriptor on every path out; errno is kept for the caller.
class fd_guard
{
  public:
    // Owns the descriptor from here on; a negative value means there is nothing to close.
    explicit fd_guard(int fd) : fd_(fd) {}
    fd_guard(const fd_guard&) = delete;
    fd_guard& operator=(const fd_guard&) = delete;
    ~fd_guard()
    {
        if (fd_ >= 0) {
            // close may overwrite errno, so the value from the failed call is put back for the
            // caller to read.
            const int saved = errno;
            close(fd_);
            errno = saved;
        }
    }
    int get() const
    {
        return fd_;
    }
    // Closes now and reports the result: a write-back error may show only here.
    int close_now()
    {
        const int rc = close(fd_);
        // Marking the descriptor closed keeps the destructor from closing it a second time.
        fd_ = -1;
        return rc;
    }

  private:
    int fd_;
};

bool write_all(int fd, const char* data, std::size_t len)
{
    std::size_t done = 0;
    while (done < len) {
        const ssize_t n = write(fd, data + done, len - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write that returns 0 counts as failure, so the loop cannot spin forever without
        // progress.
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The directory part of path ("." when there is none), for flushing the rename to disk.
void directory_of(const char* path, std::array<char, PLATFORM_FILE_PATH_MAX + 1>& dir)
{
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        std::snprintf(dir.data(), dir.size(), ".");
    } else if (slash == path) {
        std::snprintf(dir.data(), dir.size(), "/");
    } else {
        // For example "/etc/agent/conf" gives "/etc/agent", "/conf" gives "/" and "conf" gives
        // ".".
        std::snprintf(dir.data(), dir.size(), "%.*s", static_cast<int>(slash - path), path);
    }
}

int create_new(const char* tmp)
{
    // O_EXCL with O_NOFOLLOW makes the open fail on any existing name, symbolic link included,
    // instead of writing through it.
    constexpr int FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(tmp, FLAGS, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Left by a crash, or planted: unlink removes a link itself, never its target.
        if (unlink(tmp) != 0) {
            return -1;
        }
        // Fails with errno set if the name appears again between the unlink and this open.
        fd = open(tmp, FLAGS, 0600);
    }
    return fd;
}

} // namespace

platform_file_err_t platform_file_read(const char* path, char* buf, std::size_t capacity,
                                       std::size_t* len)
{
    const fd_guard fd(open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // Errors are returned as errno values and 0 means success; *len is written only on
        // success.
        return errno;
    }
    std::size_t got = 0;
    for (;;) {
        char probe = 0;
        // One byte beyond the capacity tells a full buffer from a larger file.
        char* dst = got < capacity ? buf + got : &probe;
        const std::size_t want = got < capacity ? capacity - got : 1;
        const ssize_t n = read(fd.get(), dst, want);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            break;
        }
        if (got >= capacity) {
            return EFBIG;
        }
        got += static_cast<std::size_t>(n);
    }
    *len = got;
    return 0;
}

platform_file_err_t platform_file_replace(const char* path, const char* data, std::size_t len)
{
    // The limit leaves room in tmp for path plus ".tmp" and its terminator.
    if (std::strlen(path) > PLATFORM_FILE_PATH_MAX) {
        return ENAMETOOLONG;
    }
    std::array<char, PLATFORM_FILE_PATH_MAX + 8> tmp{};
    std::snprintf(tmp.data(), tmp.size(), "%s.tmp", path);
    fd_guard fd(create_new(tmp.data()));
    if (fd.get() < 0) {
        return errno;
    }
    // The data is flushed before the rename, so the path shows either the old file or the complete
    // new one. The close result is checked because a write-back error may appear only there.
    if (!write_all(fd.get(), data, len) || fsync(fd.get()) != 0 || fd.close_now() != 0 ||
        rename(tmp.data(), path) != 0) {
        // errno is taken before unlink can change it.
        const int err = errno;
        unlink(tmp.data());
        return err;
    }
    std::array<char, PLATFORM_FILE_PATH_MAX + 1> dir{};
    directory_of(path, dir);
    const fd_guard dir_fd(open(dir.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // This error is reported even though the file has already been replaced.
    if (dir_fd.get() < 0 || fsync(dir_fd.get()) != 0) {
        return errno;
    }
    return 0;
}

platform_file_err_t platform_file_lock(const char* path, int* fd)
{
    const int lock_fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_fd < 0) {
        return errno;
    }
    // With LOCK_NB a lock already held elsewhere fails at once. The lock lasts as long as the
    // descriptor stays open.
    if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        close(lock_fd);
        return err;
    }
    *fd = lock_fd;
    return 0;
}

void platform_file_unlock(int fd)
{
    if (fd >= 0) {
        close(fd);
    }
}

std::uint8_t platform_os_random(std::uint8_t* buf, std::size_t len)
{
    std::size_t done = 0;
    while (done < len) {
        // getrandom may return fewer bytes than asked for, so the loop keeps going until len bytes
        // are filled. A len of 0 returns 1.
        const ssize_t n = getrandom(buf + done, len - done, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return 0;
        }
        done += static_cast<std::size_t>(n);
    }
    return 1;
}
