# Cross-builds the 64-bit Windows updater with Debian's mingw-w64 (posix thread model, which
# std::thread and JUCE's threads need). Libraries come from the mingw sysroot and from the
# prefix the Windows dependency script fills (ZENOR_WINDOWS_DEPS_PREFIX); programs and the
# JUCE CMake package come from the host.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZENOR_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZENOR_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZENOR_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZENOR_MINGW_TRIPLET}-windres)

set(ZENOR_WINDOWS_DEPS_PREFIX "$ENV{ZENOR_WINDOWS_DEPS_PREFIX}" CACHE PATH
    "Where the static Windows builds of libusb, libpng and libjpeg are installed")
set(CMAKE_FIND_ROOT_PATH /usr/${ZENOR_MINGW_TRIPLET} ${ZENOR_WINDOWS_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# BOTH: the JUCE package (and its host juceaide) is found on the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The JUCE package is the host's (its juceaide runs here); it sits in the host's multiarch
# folder, which a Windows target does not search.
if(NOT JUCE_DIR)
    file(GLOB ZENOR_HOST_JUCE_CONFIGS /usr/lib/*/cmake/JUCE-*/JUCEConfig.cmake)
    if(ZENOR_HOST_JUCE_CONFIGS)
        list(GET ZENOR_HOST_JUCE_CONFIGS 0 ZENOR_HOST_JUCE_CONFIG)
        get_filename_component(JUCE_DIR ${ZENOR_HOST_JUCE_CONFIG} DIRECTORY CACHE)
    endif()
endif()

# One self-contained .exe: no libgcc, libstdc++ or winpthread DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(ZENOR_WINE NAMES wine64 wine)
if(ZENOR_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ZENOR_WINE})
endif()
