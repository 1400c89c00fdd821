#pragma once
// Each benchmark case runs in a child process of its own, so that its peak
// memory and its process-wide state are its own; its result comes back as one
// line of text through a pipe. Also the two measures every case reports.

#include <sys/resource.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <string>

namespace bench {

// Runs work() (which returns the result line) in a forked child and returns
// that line; empty when the pipe, the fork or the child fails. status, when
// given, receives the child's wait status.
template <class Work>
std::string resultFromChild(Work work, int* status = nullptr) {
    int channel[2];
    if (pipe(channel) != 0) return std::string();
    std::cout.flush();
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return std::string();
    }
    if (child == 0) {
        close(channel[0]);
        const std::string text = work();
        const ssize_t written = write(channel[1], text.data(), text.size());
        close(channel[1]);
        _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    close(channel[1]);
    std::string text;
    char chunk[512];
    for (ssize_t got = 0; (got = read(channel[0], chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<size_t>(got));
    }
    close(channel[0]);
    int childStatus = 0;
    waitpid(child, &childStatus, 0);
    if (status != nullptr) *status = childStatus;
    return text;
}

// Processor time of this process so far, in seconds.
inline double processorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The peak resident memory of this process so far, in MiB.
inline double peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace bench
