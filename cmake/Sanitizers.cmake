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
