// Shared set-up of the fuzz targets: a private working directory, a silenced console and an
// agent with no socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "config/snmp_agent_cfg.h"
#include "core/agent.h"
#include "platform/agent_log.h"
#include "transport/trans.h"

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

// The agent initialised from the defaults on `port` (the secondary endpoint on the next one) and
// with the given engine clock, its main endpoint stopped: answers are encoded in full and then
// refused, so nothing leaves the host.
// The configuration is kept in *initial so that each input can start from the same record.
inline void fuzz_start_agent(agent_cfg_t* initial, std::uint16_t port, std::uint32_t engine_boots,
                             std::uint32_t engine_time)
{
    agent_cfg_load_defaults(initial);
    initial->listen_port = port;
    initial->es_port = static_cast<std::uint16_t>(port + 1);
    initial->engine_boots = engine_boots;
    initial->engine_time = engine_time;
    agent_init(initial);
    trans_stop(&eth_trans_ctx);
}
