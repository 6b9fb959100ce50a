if(CMAKE_CROSSCOMPILING AND WIN32)
    # The Windows build links a static libusb built from source by packaging/windows/build.sh.
    find_path(LIBUSB_INCLUDE_DIR libusb.h PATH_SUFFIXES libusb-1.0 REQUIRED)
    find_library(LIBUSB_LIBRARY NAMES libusb-1.0.a usb-1.0 REQUIRED)
    add_library(libusb STATIC IMPORTED GLOBAL)
    set_target_properties(libusb PROPERTIES
        IMPORTED_LOCATION ${LIBUSB_LIBRARY}
        INTERFACE_INCLUDE_DIRECTORIES ${LIBUSB_INCLUDE_DIR})
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET GLOBAL libusb-1.0)
    add_library(libusb ALIAS PkgConfig::LIBUSB)
endif()

# Answers from the network are read with nlohmann's JSON reader (header-only, made and fuzzed
# for untrusted input). The Windows build takes the same headers from the host's package,
# copied so that no host include folder ends up on the mingw compiler's path.
find_path(ZENOR_NLOHMANN_JSON_ROOT nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(COPY ${ZENOR_NLOHMANN_JSON_ROOT}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/json-include)
add_library(zenor_json INTERFACE)
target_include_directories(zenor_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/json-include)
target_compile_definitions(zenor_json INTERFACE JSON_USE_IMPLICIT_CONVERSIONS=0)

# The command line's arguments are read with CLI11 (header-only), copied for the Windows build
# as the JSON reader is.
find_path(ZENOR_CLI11_ROOT CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(COPY ${ZENOR_CLI11_ROOT}/CLI DESTINATION ${CMAKE_BINARY_DIR}/cli11-include)
add_library(zenor_cli11 INTERFACE)
target_include_directories(zenor_cli11 SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/cli11-include)

# The update history is kept with SQLite: Debian's libsqlite3 on Linux, a static build of
# Debian's SQLite source for Windows (packaging/windows/build-deps.sh).
if(CMAKE_CROSSCOMPILING AND WIN32)
    find_path(SQLITE3_INCLUDE_DIR sqlite3.h REQUIRED)
    find_library(SQLITE3_LIBRARY NAMES libsqlite3.a sqlite3 REQUIRED)
    add_library(sqlite3 STATIC IMPORTED GLOBAL)
    set_target_properties(sqlite3 PROPERTIES
        IMPORTED_LOCATION ${SQLITE3_LIBRARY}
        INTERFACE_INCLUDE_DIRECTORIES ${SQLITE3_INCLUDE_DIR})
else()
    pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET GLOBAL sqlite3)
    add_library(sqlite3 ALIAS PkgConfig::SQLITE3)
endif()
