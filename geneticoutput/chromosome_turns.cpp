/*
 * Hands out chromosome numbers 1 to chromosomes_ under one mutex, and blocks each writer until
 * nextToWrite_ reaches its number. passTurn advances that counter and wakes every waiter. Once
 * stop is called, take and peek return 0 and each waiter is released with false; only the first
 * error given is kept.
 */
#include "geneticoutput/chromosome_turns.h"

int ChromosomeTurns::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_ || nextToTake_ > chromosomes_) return 0;
    return nextToTake_++;
}

int ChromosomeTurns::peek() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_ || nextToTake_ > chromosomes_) return 0;
    return nextToTake_;
}

bool ChromosomeTurns::waitForTurn(int chromosome) {
    std::unique_lock<std::mutex> lock(mutex_);
    turnChanged_.wait(lock, [&] { return stopped_ || nextToWrite_ == chromosome; });
    return !stopped_;
}

void ChromosomeTurns::passTurn() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++nextToWrite_;
    }
    turnChanged_.notify_all();
}

void ChromosomeTurns::stop(std::exception_ptr error) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!error_) error_ = error;
        stopped_ = true;
    }
    turnChanged_.notify_all();
}

std::exception_ptr ChromosomeTurns::error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}
