#ifndef RELAYKEEPER_CORE_THREAD_CHECKS_H
#define RELAYKEEPER_CORE_THREAD_CHECKS_H

// Whether the thread rules are checked at run time: which thread holds a mutex
// (mutex::assert_held) and which thread an object belongs to (thread_checker). Debug builds
// and the sanitizer builds (RK_SANITIZE, which defines RK_THREAD_CHECKS) check them, so that a
// rule broken on a path ThreadSanitizer never walks still stops a test; a release build
// compiles the checks out.
#if !defined(NDEBUG) || defined(RK_THREAD_CHECKS)
#define RK_CHECKING_THREADS 1
#else
#define RK_CHECKING_THREADS 0
#endif

// Stops the process with `what` on standard error: a thread rule was broken, and what follows
// would be a data race.
[[noreturn]] void thread_rule_broken(const char* what);

#endif
