#pragma once
// The log stream AOS on "vastrid2.log" in the working directory. It is opened
// (truncating) before main runs; when it cannot be opened every write to it is
// dropped and the run goes on.

#include <fstream>
#include <ios>
#include <sstream>
#include <string>

extern std::ofstream AOS;

// One line (with its line end) to the log and the console: how a message the
// user must see is written.
void reportLine(const std::string& text);

// While it lives (and is active), what is written to the log and to standard
// output is held back. Its destructor writes the held text to where it was
// going, unless discard() was called: the checks before a run read the inputs
// with the run's own readers, whose routine lines the run writes again later,
// while a failure must keep its messages.
class OutputCapture {
  public:
    explicit OutputCapture(bool active = true);
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    void discard() { discarded_ = true; }

  private:
    bool active_;
    bool discarded_ = false;
    std::stringbuf logText_;
    std::stringbuf consoleText_;
    std::streambuf* log_ = nullptr;
    std::streambuf* console_ = nullptr;
    std::ios_base::iostate logState_ = std::ios_base::goodbit;
};

// The log of the calling thread: AOS, unless a ThreadLogCapture of this thread
// holds its lines back. The code that builds a chromosome (its parameters, its
// genealogy, its mutations) writes here, so that a thread of the genetic run
// can keep its chromosome's lines until the chromosomes before it are written.
std::ostream& threadLog();

// While it lives, threadLog() of the thread that made it writes to text.
class ThreadLogCapture {
  public:
    explicit ThreadLogCapture(std::ostream& text);
    ~ThreadLogCapture();
    ThreadLogCapture(const ThreadLogCapture&) = delete;
    ThreadLogCapture& operator=(const ThreadLogCapture&) = delete;

  private:
    std::ostream* previous_;
};
