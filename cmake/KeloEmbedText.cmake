# Compiles text files (the embedded Lua sources) into the program as
# NUL-terminated char arrays, regenerated whenever a file changes:
#
#   kelo_embed_text(<target> NAMESPACE <ns> FILES <symbol>=<file> ...)
#
# declares, in namespace <ns>, `extern const char <symbol>[]` and
# `extern const std::size_t <symbol>Size` (the length without the NUL).
# Every byte is written as an escape, so any text survives unchanged.

if(CMAKE_SCRIPT_MODE_FILE)
    file(READ "${INPUT}" hex HEX)
    string(LENGTH "${hex}" hexLength)
    math(EXPR size "${hexLength} / 2")
    # 32 bytes a line: break the hex text first, then escape every byte pair.
    string(REPEAT "[0-9a-f]" 64 line)
    string(REGEX REPLACE "(${line})" "\\1\n" hex "${hex}")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
    string(REPLACE "\n" "\"\n    \"" escaped "${escaped}")
    file(WRITE "${OUTPUT}.tmp"
        "// Generated from ${INPUT}: edit that file instead.\n"
        "#include <cstddef>\n\n"
        "namespace ${NAMESPACE}\n{\n\n"
        "extern const char ${SYMBOL}[];\n"
        "extern const std::size_t ${SYMBOL}Size;\n\n"
        "const char ${SYMBOL}[] =\n    \"${escaped}\";\n\n"
        "const std::size_t ${SYMBOL}Size = ${size};\n\n"
        "} // namespace ${NAMESPACE}\n")
    file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
    return()
endif()

set(KELO_EMBED_TEXT_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(kelo_embed_text target)
    cmake_parse_arguments(ARG "" "NAMESPACE" "FILES" ${ARGN})
    foreach(entry IN LISTS ARG_FILES)
        string(FIND "${entry}" "=" separator)
        string(SUBSTRING "${entry}" 0 ${separator} symbol)
        math(EXPR fileStart "${separator} + 1")
        string(SUBSTRING "${entry}" ${fileStart} -1 file)
        get_filename_component(file "${file}" ABSOLUTE)
        set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp")
        add_custom_command(OUTPUT "${output}"
            COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${output} -DSYMBOL=${symbol}
                    -DNAMESPACE=${ARG_NAMESPACE} -P "${KELO_EMBED_TEXT_SCRIPT}"
            DEPENDS "${file}" "${KELO_EMBED_TEXT_SCRIPT}"
            COMMENT "Embedding ${file}"
            VERBATIM)
        target_sources(${target} PRIVATE "${output}")
    endforeach()
endfunction()
