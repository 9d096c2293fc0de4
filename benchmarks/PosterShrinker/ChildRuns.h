// What the PosterShrinker benchmarks share about their children: the argument array exec takes, the wait for a
// child with its resource use, and the run of the benchmarks that follows main's own arguments.
#pragma once

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>

namespace cvii::bench {

// `argv` as the null-terminated array of pointers exec takes; it points into `argv`, which must outlive it.
inline std::vector<char*> argumentPointers(const std::vector<std::string>& argv)
{
    std::vector<char*> pointers;
    for (const std::string& argument : argv) {
        pointers.push_back(const_cast<char*>(argument.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

struct Reaped {
    int status = 0; // as wait4 reports it
    rusage usage{};
};

// Waits until `pid` has ended and returns its wait status and resource use.
inline Reaped reap(pid_t pid)
{
    Reaped reaped;
    while (::wait4(pid, &reaped.status, 0, &reaped.usage) < 0) {
    }
    return reaped;
}

// Runs the benchmarks chosen on the command line; main's exit status.
inline int runBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace cvii::bench
