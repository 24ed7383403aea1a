# kelo_embed_files(<target> FUNCTION <qualified::name> BASE_DIR <dir> FILES <file>...)
#
# Builds a static library <target> whose one function returns the files as a
# kelo::EmbeddedBundle (resources/EmbeddedFile.h), regenerated whenever a
# file changes. Declare the function yourself where it is used:
#     namespace kelo { const EmbeddedBundle& webAssets(); }
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(kelo_embed_files target)
    cmake_parse_arguments(ARG "" "FUNCTION;BASE_DIR" "FILES" ${ARGN})
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded.cpp)
    add_custom_command(
        OUTPUT ${output}
        COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/embed_files.py
                ${output} ${ARG_FUNCTION} ${ARG_BASE_DIR} ${ARG_FILES}
        DEPENDS ${ARG_FILES} ${PROJECT_SOURCE_DIR}/scripts/embed_files.py
        # Relative FILES and BASE_DIR name files of the calling source folder.
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
        COMMENT "Embedding ${target}"
        VERBATIM)
    add_library(${target} STATIC ${output})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/resources)
endfunction()
