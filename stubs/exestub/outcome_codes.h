// The two platform codes the stub's rules single out, as numbers: they are
// compared with RunAndWait's result and appear as outcome codes. Kept free
// of windows.h for the table code that also builds natively.
#ifndef OSTREL_STUBS_EXESTUB_OUTCOME_CODES_H_
#define OSTREL_STUBS_EXESTUB_OUTCOME_CODES_H_

#include <cstdint>

// ERROR_CANCELLED: the shell's start of a program was cancelled.
constexpr uint32_t kCancelledCode = 1223;
// ERROR_TIMEOUT: a program was still running when its time ran out.
constexpr uint32_t kTimeoutCode = 1460;

#endif  // OSTREL_STUBS_EXESTUB_OUTCOME_CODES_H_
