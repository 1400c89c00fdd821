/*
 * Keeps the run's draw method in one file-local variable, Specified until set, and names each
 * method as settings spell it.
 */
#include "random/random_draws.h"

namespace {
RandomDrawMethod currentMethod = RandomDrawMethod::Specified;
}

RandomDrawMethod randomDrawMethod() { return currentMethod; }

void setRandomDrawMethod(RandomDrawMethod method) { currentMethod = method; }

const char* randomDrawMethodName(RandomDrawMethod method) {
    return method == RandomDrawMethod::Fast ? "fast" : "specified";
}
