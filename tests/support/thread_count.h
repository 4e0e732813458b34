// Threads of this process, as the kernel lists them: the tests that start and stop the agent's
// threads compare this before and after to prove none is left behind.
#pragma once

#include <dirent.h>

#include <cstddef>

inline std::size_t thread_count()
{
    std::size_t n = 0;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* e = readdir(dir)) {
        n += e->d_name[0] != '.' ? 1 : 0;
    }
    closedir(dir);
    return n;
}
