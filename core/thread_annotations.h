#ifndef RELAYKEEPER_CORE_THREAD_ANNOTATIONS_H
#define RELAYKEEPER_CORE_THREAD_ANNOTATIONS_H

// The lock rules of a class, written where the compiler can check them: which lock guards
// a member, which locks a function needs held or must not hold, and in what order two locks
// are taken. clang checks them (-Wthread-safety, with -Wthread-safety-beta for the orders;
// the top CMakeLists turns both on, as errors, in every clang build, the fuzz build among
// them); other compilers see nothing. They work on the capabilities of core/mutex.h and
// core/mutex_lock.h: std::mutex itself carries no annotations in libstdc++.

#if defined(__clang__)
#define RK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define RK_THREAD_ANNOTATION(x)
#endif

// A class that is a lock (`mutex`), and a class that holds one for its own lifetime.
#define CAPABILITY(name) RK_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY RK_THREAD_ANNOTATION(scoped_lockable)

// A member read only with the lock held and written only with it held exclusively.
#define GUARDED_BY(lock) RK_THREAD_ANNOTATION(guarded_by(lock))
// A lock taken, when both are held, before the ones named.
#define ACQUIRED_BEFORE(...) RK_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))

// A function called with these locks held, and one called without them (it takes them).
#define REQUIRES(...) RK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) RK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// A function that takes the lock, and one that lets it go.
#define ACQUIRE(...) RK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) RK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The same for the shared side of a lock: readers hold it together, a writer alone.
#define ACQUIRE_SHARED(...) RK_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) RK_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) RK_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// A function that returns only when the lock is held (or stops the process).
#define ASSERT_CAPABILITY(x) RK_THREAD_ANNOTATION(assert_capability(x))

// A function whose body the analysis cannot follow; the comment beside it says why the
// rule holds.
#define NO_THREAD_SAFETY_ANALYSIS RK_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif
