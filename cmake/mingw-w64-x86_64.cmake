# Cross-compiling for 64-bit Windows with MinGW-w64 (posix threads), running the results under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KARTELLO_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KARTELLO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KARTELLO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KARTELLO_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${KARTELLO_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${KARTELLO_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the MinGW sysroot and the prefixes named in CMAKE_PREFIX_PATH only;
# programs (pkg-config, code generators) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KARTELLO_MINGW_TRIPLET} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained executables: no MinGW runtime DLLs to ship beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests (and their discovery) run the .exe files through Wine, in a Wine prefix inside the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh ${CMAKE_BINARY_DIR}/wine)
