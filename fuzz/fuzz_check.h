// The harnesses' one assertion: a broken property aborts, so libFuzzer
// reports a crash and saves the input that showed it.
#ifndef OSTREL_FUZZ_FUZZ_CHECK_H_
#define OSTREL_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                          \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

#endif  // OSTREL_FUZZ_FUZZ_CHECK_H_
