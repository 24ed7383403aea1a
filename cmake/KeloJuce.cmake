# JUCE from Debian's juce-modules-source, compiled once into kelo_juce and
# shared by the plug-in, the tests, the tools and the benchmarks.
find_package(JUCE CONFIG REQUIRED)

# Debian's JUCE leaves the codecs out of its own sources: link the system ones.
pkg_check_modules(KELO_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg zlib)

set(KELO_JUCE_MODULES
    juce_core juce_events juce_data_structures
    juce_audio_basics juce_audio_formats juce_audio_processors juce_audio_devices juce_audio_utils
    juce_graphics juce_gui_basics juce_gui_extra
    juce_osc)

add_library(kelo_juce STATIC)

set(KELO_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=0
    JUCE_PLUGINHOST_VST3=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

foreach(module IN LISTS KELO_JUCE_MODULES)
    # PRIVATE so the module sources compile into this library only; their
    # include paths and definitions are re-exported below.
    target_link_libraries(kelo_juce PRIVATE juce::${module})
    target_include_directories(kelo_juce SYSTEM PUBLIC
        $<TARGET_PROPERTY:juce::${module},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(kelo_juce PUBLIC
        $<TARGET_PROPERTY:juce::${module},INTERFACE_COMPILE_DEFINITIONS>)
endforeach()
target_include_directories(kelo_juce SYSTEM PUBLIC
    $<TARGET_PROPERTY:juce::juce_vst3_headers,INTERFACE_INCLUDE_DIRECTORIES>)

target_compile_definitions(kelo_juce PUBLIC ${KELO_JUCE_DEFINITIONS})
target_link_libraries(kelo_juce
    PRIVATE juce::juce_recommended_config_flags
    PUBLIC
        # What the modules link besides each other.
        juce::juce_atomic_wrapper
        juce::pkgconfig_juce_graphics_LINUX_DEPS
        juce::pkgconfig_juce_audio_devices_LINUX_DEPS
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS
        PkgConfig::KELO_CODECS
        Threads::Threads rt ${CMAKE_DL_LIBS})
