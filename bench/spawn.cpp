// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

// What starting one tool costs the thread that starts it, by the three ways
// a tool can get its limits: a fork running the same calls as the engine's
// child modifier, a vfork running them, and a vfork with the limits set from
// the parent by prlimit() afterwards. The process first holds the given MiB,
// since a fork copies the page tables of all of it.
//
//     pixtrim-bench-spawn [MiB]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace
{
enum class Way {
    Fork,
    VFork,
    VForkThenPrlimit,
};

constexpr rlimit s_processor{300, 302};
constexpr rlimit s_data{rlim_t(1) << 30, rlim_t(1) << 30};

double startMilliseconds(Way way)
{
    QProcess process;
    QProcess::UnixProcessParameters parameters;
    parameters.flags = QProcess::UnixProcessFlag::ResetSignalHandlers;
    if (way != Way::Fork) {
        parameters.flags |= QProcess::UnixProcessFlag::UseVFork;
    }
    process.setUnixProcessParameters(parameters);
    if (way != Way::VForkThenPrlimit) {
        process.setChildProcessModifier([] {
            [[maybe_unused]] const int niceness = ::nice(10);
            ::setpgid(0, 0);
            ::setrlimit(RLIMIT_CPU, &s_processor);
            ::setrlimit(RLIMIT_DATA, &s_data);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        });
    }
    QElapsedTimer clock;
    clock.start();
    process.start(u"/bin/true"_s, {});
    process.waitForStarted();
    if (way == Way::VForkThenPrlimit) {
        const auto pid = pid_t(process.processId());
        ::prlimit(pid, RLIMIT_CPU, &s_processor, nullptr);
        ::prlimit(pid, RLIMIT_DATA, &s_data, nullptr);
    }
    const double elapsed = double(clock.nsecsElapsed()) / 1e6;
    process.waitForFinished();
    return elapsed;
}
}

int main(int argc, char **argv)
{
    const QCoreApplication app(argc, argv);
    const long mebibytes = argc > 1 ? std::atol(argv[1]) : 0;
    std::vector<char> held(size_t(std::max(mebibytes, 0L)) << 20);
    std::memset(held.data(), 1, held.size());
    constexpr int runs = 60;
    for (const auto &[way, name] : {std::pair{Way::Fork, "fork, limits in the child"},
                                    std::pair{Way::VFork, "vfork, limits in the child"},
                                    std::pair{Way::VForkThenPrlimit, "vfork, prlimit() after the start"}}) {
        std::vector<double> times;
        for (int run = 0; run < runs; ++run) {
            times.push_back(startMilliseconds(way));
        }
        std::ranges::sort(times);
        std::printf("%ld MiB held, %-33s median %6.2f ms, p90 %6.2f ms, max %6.2f ms\n", mebibytes, name, times[runs / 2], times[runs * 9 / 10], times.back());
    }
    return 0;
}
