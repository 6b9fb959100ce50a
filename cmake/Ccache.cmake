find_program(CCACHE_PROGRAM ccache)
find_program(ZENOR_ENV_PROGRAM env)
if(CCACHE_PROGRAM AND ZENOR_ENV_PROGRAM)
    # Depend mode: on a miss the cache takes what a source includes from the compiler's own
    # dependency file instead of running the preprocessor over it first (and hashing its
    # output). From an empty cache that is a fifth of the release build's processor time
    # (766 s to 600 s). The price: a source compiled with a path of its clone in a -D (some
    # test programs) is no longer found in the cache from another clone.
    set(ZENOR_CCACHE_LAUNCHER ${ZENOR_ENV_PROGRAM} CCACHE_DEPEND=true ${CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${ZENOR_CCACHE_LAUNCHER})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${ZENOR_CCACHE_LAUNCHER})
elseif(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()
