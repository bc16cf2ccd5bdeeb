# Proves at configure time that clang's analysis sees the lock annotations: a write to a
# guarded member without its lock must not compile. Were the annotations to expand to
# nothing, every check would pass silently.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-std=c++17 -Wthread-safety -Werror=thread-safety")
set(CMAKE_REQUIRED_INCLUDES ${PROJECT_SOURCE_DIR})
check_cxx_source_compiles([[
#include "core/mutex_lock.h"
struct counter {
  mutex lock;
  int value GUARDED_BY(lock) = 0;
};
int main() {
  counter c;
  c.value = 1;
}
]] RK_UNGUARDED_WRITE_COMPILES)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_INCLUDES)
if(RK_UNGUARDED_WRITE_COMPILES)
  message(FATAL_ERROR "clang did not refuse a write to a guarded member without its lock: "
                      "the thread-safety annotations are not checked")
endif()
