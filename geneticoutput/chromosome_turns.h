#pragma once
// The chromosomes of one genetic simulation handed out to threads and written
// strictly in their order: a thread takes the next chromosome, builds it
// (genealogy and mutations, the costly part) beside the others, then waits for
// its turn to write it. What is written thus never depends on which thread
// built which chromosome, nor on when.

#include <condition_variable>
#include <exception>
#include <mutex>

class ChromosomeTurns {
  public:
    explicit ChromosomeTurns(int chromosomes) : chromosomes_(chromosomes) {}

    // The next chromosome to build (1-based); 0 when none is left or the
    // simulation stopped.
    int take();
    // The chromosome take would give now (0 when none): only a hint, as
    // another thread may take it first.
    int peek();
    // Waits until every chromosome before chromosome is written; false when
    // the simulation stopped instead (chromosome is then not to be written).
    bool waitForTurn(int chromosome);
    // The chromosome whose turn it was is written: the next one's turn.
    void passTurn();
    // Stops the simulation: no chromosome is taken or written any more. The
    // first error given is kept for the thread that waits for them all.
    void stop(std::exception_ptr error);
    std::exception_ptr error();

  private:
    std::mutex mutex_;
    std::condition_variable turnChanged_;
    const int chromosomes_;
    int nextToTake_ = 1;
    int nextToWrite_ = 1;
    bool stopped_ = false;
    std::exception_ptr error_;
};
