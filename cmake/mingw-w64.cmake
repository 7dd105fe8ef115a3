# SPDX-License-Identifier: Apache-2.0
# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers, their POSIX threads variant (std::thread
# and std::mutex need it). Libraries and packages are taken from the MinGW-w64 root and from the folders in
# ORVANE_WINDOWS_PREFIX (a list, as scripts/test-windows passes it, where OpenCV and GoogleTest were built),
# never from the build machine. Test programs run through Wine, which gtest_discover_tests and CTest use.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVANE_MINGW_TRIPLE}-windres)

# GCC for 64-bit Windows keeps the stack 16-byte aligned but spills 256- and 512-bit vectors with aligned moves
# (GCC bug 54412), which fault in AVX code such as OpenCV's dispatched kernels and our own; the assembler
# turns them into unaligned moves, which cost the same on aligned addresses.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
# No link time in the DLLs' and programs' headers and export tables, so that the same sources link to the
# same bytes and the Windows ZIP is reproducible (the strip before packing sets SOURCE_DATE_EPOCH's there).
foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "-Wl,--no-insert-timestamp")
endforeach()

# Passed on to try_compile projects, which read the toolchain file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVANE_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${ORVANE_MINGW_TRIPLE} ${ORVANE_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The MinGW-w64 runtime DLLs every C++ program built here loads (GCC's, its C++ library's and the POSIX
# threads'): packaged beside the library and found by Wine through WINEPATH.
set(ORVANE_MINGW_RUNTIME "")
foreach(dll libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE path
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${path}")
        list(APPEND ORVANE_MINGW_RUNTIME ${path})
    endif()
endforeach()

find_program(ORVANE_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(ORVANE_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVANE_WINE})
endif()
