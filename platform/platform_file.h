// Small text files that must survive a crash: whole-file read, durable replace, an exclusive lock
// held for the life of the process, and random bytes from the operating system.
#pragma once

#include <cstddef>
#include <cstdint>

// Result of a file operation: 0 when it worked, else the errno value that stopped it (ENOENT for
// a missing file).
using platform_file_err_t = int;

// Reads the whole file into buf; a file larger than capacity gives EFBIG.
platform_file_err_t platform_file_read(const char* path, char* buf, std::size_t capacity,
                                       std::size_t* len);

// Replaces the file with data so that a crash leaves either the old or the new content:
// "<path>.tmp" created new (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600, a stale one or a planted
// link removed first, never followed), written, flushed to disk, renamed over path, and the
// directory flushed. path is at most PLATFORM_FILE_PATH_MAX characters.
inline constexpr std::size_t PLATFORM_FILE_PATH_MAX = 250;
platform_file_err_t platform_file_replace(const char* path, const char* data, std::size_t len);

// Takes an exclusive lock on path (created 0600 if missing, never through a link), held through
// *fd until platform_file_unlock or the end of the process. EWOULDBLOCK when another holder
// (another process, or another descriptor of the file) has it.
platform_file_err_t platform_file_lock(const char* path, int* fd);
void platform_file_unlock(int fd);

// Fills buf from the kernel's random source. 1 when filled.
std::uint8_t platform_os_random(std::uint8_t* buf, std::size_t len);
