# ZENOR_SANITIZE: empty, "address" (ASan + UBSan) or "thread" (TSan).
set(ZENOR_SANITIZE "" CACHE STRING "Sanitizer build: address or thread")

# A sanitizer's report needs file and line, not the types and variables a debugger reads: line
# tables alone (-g1) compile these builds about a fifth faster (under ASan, juce_gui_basics alone
# takes 202 s instead of 254 s). With GCC a call that was inlined shows as its caller's frame,
# with the inlined code's own file and line.
macro(zenor_line_tables_only)
    foreach(language C CXX)
        string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_${language}_FLAGS_RELWITHDEBINFO "${CMAKE_${language}_FLAGS_RELWITHDEBINFO}")
    endforeach()
endmacro()

if(NOT ZENOR_SANITIZE STREQUAL "")
    zenor_line_tables_only()
endif()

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
    zenor_line_tables_only()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
