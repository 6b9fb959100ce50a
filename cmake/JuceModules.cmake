# The JUCE modules are compiled once into one static library that the app, the tests,
# the tools and the benchmarks all link: compiling them per target costs minutes each.
find_package(JUCE CONFIG REQUIRED)

# The fuzz build compiles its targets alone, and none of them opens a window: it leaves out the
# module that takes longest to compile (juce_gui_basics, three and a half minutes under the
# sanitizers on two cores).
if(ZENOR_FUZZ)
    set(zenor_juce_window_module "")
else()
    set(zenor_juce_window_module juce::juce_gui_basics)
endif()

add_library(juce_modules STATIC)
target_link_libraries(juce_modules
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        ${zenor_juce_window_module}
        juce::juce_cryptography
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_lto_flags)

target_compile_definitions(juce_modules
    PUBLIC
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        JUCE_STANDALONE_APPLICATION=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=1
        JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_APPLICATION_NAME_STRING="ZENOR-Prog-Demo"
        JUCE_APPLICATION_VERSION_STRING="${PROJECT_VERSION}")

# Consumers see the module headers and the same configuration as the compiled modules.
target_include_directories(juce_modules INTERFACE
    $<TARGET_PROPERTY:juce_modules,INCLUDE_DIRECTORIES>)
target_compile_definitions(juce_modules INTERFACE
    $<TARGET_PROPERTY:juce_modules,COMPILE_DEFINITIONS>)
set_target_properties(juce_modules PROPERTIES POSITION_INDEPENDENT_CODE ON)

if(UNIX AND NOT APPLE)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
    pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
    pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
    pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
    pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
    find_package(Threads REQUIRED)
    target_link_libraries(juce_modules PUBLIC
        PkgConfig::CURL PkgConfig::FREETYPE PkgConfig::PNG PkgConfig::JPEG PkgConfig::ZLIB
        Threads::Threads ${CMAKE_DL_LIBS})
elseif(WIN32)
    # Debian's JUCE reads images with the system's codecs, so the Windows build brings its own
    # static builds of them (packaging/windows/build-deps.sh; zlib from the mingw packages).
    find_package(ZLIB REQUIRED)
    find_package(PNG REQUIRED)
    find_package(JPEG REQUIRED)
    target_link_libraries(juce_modules PUBLIC PNG::PNG JPEG::JPEG ZLIB::ZLIB)
endif()
