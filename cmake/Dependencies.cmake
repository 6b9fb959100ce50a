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
