#pragma once
// Runs a test's draws with one method: sets the process-wide method of
// drawing for the scope and puts back the specified method afterwards, so
// that the next test starts as a run without the settings key does.

#include "random/random_draws.h"

namespace test_support {

class DrawMethodScope {
  public:
    explicit DrawMethodScope(RandomDrawMethod method) { setRandomDrawMethod(method); }
    ~DrawMethodScope() { setRandomDrawMethod(RandomDrawMethod::Specified); }
    DrawMethodScope(const DrawMethodScope&) = delete;
    DrawMethodScope& operator=(const DrawMethodScope&) = delete;
};

constexpr RandomDrawMethod kBothDrawMethods[] = {RandomDrawMethod::Specified,
                                                 RandomDrawMethod::Fast};

}  // namespace test_support
