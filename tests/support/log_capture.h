// Console output captured for the unit tests of every layer (the log writes to standard output).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/agent_log.h"

// Runs body with standard output captured and returns what it printed.
template <typename F> std::string captured(F&& body)
{
    testing::internal::CaptureStdout();
    body();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The same with the log at `level` during the call; the log configuration is restored after.
template <typename F> std::string capture_log(std::uint32_t level, F&& body)
{
    const log_config_t saved = g_log_config;
    g_log_config.level = level;
    std::string out = captured(body);
    g_log_config = saved;
    return out;
}

// How many times needle stands in text, not counting overlaps.
inline std::size_t count_of(const std::string& text, const std::string& needle)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}
