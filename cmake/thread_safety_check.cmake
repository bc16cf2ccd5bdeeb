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

# Every lock outside core/ is a mutex of core/mutex.h or core/shared_mutex.h, which the
# analysis knows: a bare standard mutex there would guard members in prose only, and nothing
# would check them. core/ wraps the standard ones; the tests and the tools (which share no
# code with the server) are not checked. The list below would name a bare one let through,
# as "file:member" with the reason in the README's lock notes; it is empty, and stays so.
set(RK_BARE_MUTEX_ALLOWED "")
set(rk_bare_mutex "^[ \t]*(mutable[ \t]+)?(static[ \t]+)?std::(recursive_|timed_|recursive_timed_|shared_|shared_timed_)?mutex[ \t]+([A-Za-z_][A-Za-z_0-9]*)[ \t]*[;{]")
set(rk_bare_found "")
foreach(folder config transport qos session vod http web server)
  file(GLOB_RECURSE rk_files CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
       ${PROJECT_SOURCE_DIR}/${folder}/*.h ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  foreach(rk_file IN LISTS rk_files)
    file(STRINGS ${PROJECT_SOURCE_DIR}/${rk_file} rk_lines REGEX "${rk_bare_mutex}")
    foreach(rk_line IN LISTS rk_lines)
      string(REGEX REPLACE "${rk_bare_mutex}.*" "\\4" rk_name "${rk_line}")
      if(NOT "${rk_file}:${rk_name}" IN_LIST RK_BARE_MUTEX_ALLOWED)
        list(APPEND rk_bare_found "${rk_file}:${rk_name}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(rk_bare_found)
  list(JOIN rk_bare_found ", " rk_bare_found)
  message(FATAL_ERROR "bare standard mutexes outside core/ (use mutex of core/mutex.h or "
                      "shared_mutex of core/shared_mutex.h, with GUARDED_BY): ${rk_bare_found}")
endif()
