/*
 * Defines the log stream and two ways to hold output back. While a ThreadLogCapture lives,
 * threadLog() follows a per-thread pointer instead of AOS, and nested captures restore the
 * previous pointer. OutputCapture swaps the buffers of AOS and std::cout for string buffers and
 * puts them back in its destructor.
 */
#include "foundations/log.h"

#include <iostream>

std::ofstream AOS("vastrid2.log", std::ios::out | std::ios::trunc);

namespace {
thread_local std::ostream* capturedLog = nullptr;
}  // namespace

std::ostream& threadLog() {
    return capturedLog != nullptr ? *capturedLog : AOS;
}

ThreadLogCapture::ThreadLogCapture(std::ostream& text) : previous_(capturedLog) {
    capturedLog = &text;
}

ThreadLogCapture::~ThreadLogCapture() {
    capturedLog = previous_;
}

void reportLine(const std::string& text) {
    AOS << text << std::endl;
    std::cout << text << std::endl;
}

OutputCapture::OutputCapture(bool active) : active_(active) {
    if (!active_) return;
    logState_ = AOS.rdstate();
    log_ = AOS.std::ostream::rdbuf(&logText_);
    // Setting a stream buffer clears the stream's state, so the saved state is put back; a log
    // that failed to open stays failed.
    AOS.clear(logState_);
    console_ = std::cout.rdbuf(&consoleText_);
}

OutputCapture::~OutputCapture() {
    if (!active_) return;
    // A failed log stays failed: what it held back is dropped like the rest.
    const bool logWorks = (logState_ & (std::ios_base::badbit | std::ios_base::failbit)) == 0;
    AOS.std::ostream::rdbuf(log_);
    AOS.clear(logState_);
    std::cout.rdbuf(console_);
    if (discarded_) return;
    if (logWorks) AOS << logText_.str() << std::flush;
    std::cout << consoleText_.str() << std::flush;
}
