# The 32-bit test flavour: the product compiled and linked with the shipped
# build's options (see OSTREL_SHIPPED_CODE in the top CMakeLists.txt), plus
# the test harness; it runs under the emulated 32-bit half of Wine.
# GoogleTest needs the posix thread model (std::mutex); the product code's
# own objects are the same either way, it uses no standard threading.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(OSTREL_FLAVOUR test32 CACHE STRING "release, test or test32" FORCE)
set(OSTREL_OBJDUMP i686-w64-mingw32-objdump CACHE STRING "" FORCE)
