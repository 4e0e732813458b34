// Shared set-up of the fuzz targets: a private working directory and a silenced console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "platform/agent_log.h"

// Every log line is still formatted (at DEBUG, so each message's arguments are exercised with
// hostile data), but written to /dev/null, keeping libFuzzer's own report on stderr readable.
inline void fuzz_quiet_console()
{
    std::fflush(stdout);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }
    g_log_config.level = LOG_LEVEL_DEBUG;
}

// Files the targets read are written in a directory of their own, which is also the working
// directory (the configuration file is always read from there).
inline void fuzz_enter_scratch_dir()
{
    // Memory-backed when the host has it: the file targets write one file per input.
    char shm_dir[] = "/dev/shm/vemo_fuzz_XXXXXX";
    char tmp_dir[] = "/tmp/vemo_fuzz_XXXXXX";
    const char* dir = mkdtemp(shm_dir);
    if (dir == nullptr) {
        dir = mkdtemp(tmp_dir);
    }
    if (dir == nullptr || chdir(dir) != 0) {
        std::abort();
    }
    static char created[sizeof shm_dir];
    std::snprintf(created, sizeof created, "%s", dir);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(created, ignored);
    });
}

inline void fuzz_write_file(const char* path, const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) {
        std::abort();
    }
    if (size != 0 && std::fwrite(data, 1, size, f) != size) {
        std::abort();
    }
    std::fclose(f);
}
