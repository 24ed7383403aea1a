# Every translation unit of ours that sees JUCE parses the same module headers
# first: about 180,000 preprocessed lines, most of its compile time. They are
# precompiled once per build configuration (kelo_juce_pch) and every kelo_*
# target that links JUCE, directly or through another library, reuses that
# header. kelo_use_juce_pch_everywhere() finds those targets itself, so a new
# subsystem's library or test folder gets it without listing it anywhere.
#
# A target whose flags the header does not fit (GCC checks them) silently
# compiles the headers itself; -Winvalid-pch, which CMake adds, says so.
option(KELO_JUCE_PCH "Precompile the JUCE headers once and reuse them wherever JUCE is linked" ON)

if(KELO_JUCE_PCH)
    set(pch_source ${CMAKE_CURRENT_BINARY_DIR}/kelo_juce_pch.cpp)
    if(NOT EXISTS ${pch_source})
        file(WRITE ${pch_source} "// Compiles the precompiled JUCE headers.\n")
    endif()
    add_library(kelo_juce_pch OBJECT ${pch_source})
    target_link_libraries(kelo_juce_pch PRIVATE kelo_juce kelo_warnings)
    target_precompile_headers(kelo_juce_pch PRIVATE
        <juce_audio_utils/juce_audio_utils.h>
        <juce_osc/juce_osc.h>)
endif()

# Sets <out> to TRUE when <target> links kelo_juce, directly or through the
# targets it links (which may link each other both ways).
function(kelo_target_links_juce target out)
    get_property(links GLOBAL PROPERTY KELO_LINKS_JUCE_${target})
    get_property(visiting GLOBAL PROPERTY KELO_LINKS_JUCE_VISITING)
    if(target STREQUAL "kelo_juce" OR links)
        set(${out} TRUE PARENT_SCOPE)
        return()
    endif()
    if(target IN_LIST visiting)
        set(${out} FALSE PARENT_SCOPE)
        return()
    endif()
    set_property(GLOBAL APPEND PROPERTY KELO_LINKS_JUCE_VISITING ${target})
    set(result FALSE)
    get_target_property(type ${target} TYPE)
    set(libraries "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(libraries ${target} LINK_LIBRARIES)
    endif()
    get_target_property(interface_libraries ${target} INTERFACE_LINK_LIBRARIES)
    foreach(library IN LISTS libraries interface_libraries)
        if(library AND TARGET "${library}")
            kelo_target_links_juce("${library}" links)
            if(links)
                set(result TRUE)
                break()
            endif()
        endif()
    endforeach()
    get_property(visiting GLOBAL PROPERTY KELO_LINKS_JUCE_VISITING)
    list(REMOVE_ITEM visiting ${target})
    set_property(GLOBAL PROPERTY KELO_LINKS_JUCE_VISITING ${visiting})
    # Only a found link is remembered: a "no" reached inside a cycle may be
    # partial.
    if(result)
        set_property(GLOBAL PROPERTY KELO_LINKS_JUCE_${target} TRUE)
    endif()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# Call once, at the end of the top-level CMakeLists.txt.
function(kelo_use_juce_pch_everywhere)
    if(NOT KELO_JUCE_PCH)
        return()
    endif()
    set(directories ${PROJECT_SOURCE_DIR})
    while(directories)
        list(POP_FRONT directories directory)
        get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
        list(APPEND directories ${subdirectories})
        get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            # Only our own targets: JUCE's module sources and the plug-in
            # wrappers set up the headers with settings of their own.
            if(NOT target MATCHES "^kelo_" OR target STREQUAL "kelo_juce" OR target STREQUAL "kelo_juce_pch")
                continue()
            endif()
            get_target_property(type ${target} TYPE)
            if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
                continue()
            endif()
            kelo_target_links_juce(${target} links)
            if(links)
                target_precompile_headers(${target} REUSE_FROM kelo_juce_pch)
            endif()
        endforeach()
    endwhile()
endfunction()
