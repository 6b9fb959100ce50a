# ZENOR_SANITIZE: empty, "address" (ASan + UBSan) or "thread" (TSan).
set(ZENOR_SANITIZE "" CACHE STRING "Sanitizer build: address or thread")
if(ZENOR_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(ZENOR_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# A clang build of the fuzz targets: everything instrumented for libFuzzer and ASan + UBSan.
option(ZENOR_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(ZENOR_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# The sanitized builds exist to run the tests: -O1 (the level the sanitizers are made for) and
# line tables only (all their reports print) compile in far less time than -O2 with full debug
# information. The fuzz targets keep -O2, which their runs' speed depends on.
if(ZENOR_SANITIZE OR ZENOR_FUZZ)
    foreach(language C CXX)
        set(CMAKE_${language}_FLAGS_RELWITHDEBINFO "-DNDEBUG")
    endforeach()
    if(ZENOR_FUZZ)
        add_compile_options(-O2 -g1)
    else()
        add_compile_options(-O1 -g1)
    endif()
endif()
