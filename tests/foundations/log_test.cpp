/*
 * Checks OutputCapture, which holds back what is written to the AOS log and std::cout while it is
 * alive. The fixture redirects both streams into string buffers and restores them afterwards. The
 * tests show that discard() drops the held text, that destruction without discard writes it out in
 * order (even during an exception), that a capture built with false passes output straight
 * through, and that a failed log stays failed.
 */
#include "foundations/log.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

namespace {

// The log and standard output redirected into strings for the test's lifetime.
class LogAndConsole : public ::testing::Test {
protected:
    void SetUp() override {
        logState_ = AOS.rdstate();
        // The qualified call uses std::ostream's buffer-swapping rdbuf directly and returns the
        // previous buffer for TearDown.
        log_ = AOS.std::ostream::rdbuf(&logText_);
        console_ = std::cout.rdbuf(&consoleText_);
    }
    void TearDown() override {
        AOS.std::ostream::rdbuf(log_);
        // Restoring the saved state undoes the failbit that FailedLogStaysFailed sets, so later
        // tests do not inherit a failed log.
        AOS.clear(logState_);
        std::cout.rdbuf(console_);
    }

    std::stringbuf logText_;
    std::stringbuf consoleText_;

private:
    std::streambuf* log_ = nullptr;
    std::streambuf* console_ = nullptr;
    std::ios_base::iostate logState_ = std::ios_base::goodbit;
};

TEST_F(LogAndConsole, DiscardedCaptureDropsWhatWasWritten) {
    AOS << "before\n";
    {
        OutputCapture capture;
        AOS << "routine line\n";
        std::cout << "console line\n";
        // While the capture is alive, nothing written after it was built has reached either
        // buffer.
        EXPECT_EQ(logText_.str(), "before\n");
        EXPECT_EQ(consoleText_.str(), "");
        capture.discard();
    }
    AOS << "after\n";
    std::cout << "after\n";
    EXPECT_EQ(logText_.str(), "before\nafter\n");
    EXPECT_EQ(consoleText_.str(), "after\n");
}

// A failure (here an exception) keeps the messages, in their order.
TEST_F(LogAndConsole, KeptCaptureWritesEverythingOnDestruction) {
    try {
        OutputCapture capture;
        AOS << "read 1\n";
        std::cout << "ERROR: bad line\n";
        AOS << "ERROR: bad line\n";
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(logText_.str(), "read 1\nERROR: bad line\n");
    EXPECT_EQ(consoleText_.str(), "ERROR: bad line\n");
}

TEST_F(LogAndConsole, InactiveCaptureChangesNothing) {
    OutputCapture capture(false);
    AOS << "log\n";
    std::cout << "console\n";
    capture.discard();
    EXPECT_EQ(logText_.str(), "log\n");
    EXPECT_EQ(consoleText_.str(), "console\n");
}

// A log that could not be opened stays failed and gets nothing.
TEST_F(LogAndConsole, FailedLogStaysFailed) {
    AOS.setstate(std::ios_base::failbit);
    {
        OutputCapture capture;
        AOS << "dropped\n";
        std::cout << "shown\n";
    }
    // The capture leaves the log's failbit set, and the held log text is never written.
    EXPECT_TRUE(AOS.fail());
    EXPECT_EQ(logText_.str(), "");
    EXPECT_EQ(consoleText_.str(), "shown\n");
}

}  // namespace
