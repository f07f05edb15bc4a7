# Debian's JUCE, mended where it must be. Each patch in cmake/juce-patches is named after the module
# it changes (MODULE-what.patch) and says at its top why it exists. At configure time the module is
# copied into the build folder and patched there, and every JUCE build of the project compiles the
# copy's sources instead of the distribution's; the distribution's files stay untouched.

find_program(PATCH_PROGRAM patch REQUIRED)

function(spindrel_patch_juce_module module)
    file(GLOB patches CONFIGURE_DEPENDS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/juce-patches/${module}-*.patch")
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patches})

    set(original "${JUCE_MODULES_DIR}/${module}")
    set(copies "${CMAKE_BINARY_DIR}/juce-patched")
    set(copy "${copies}/${module}")

    # The files the patches change, relative to the modules folder.
    set(changed)
    foreach(patch IN LISTS patches)
        file(STRINGS "${patch}" targets REGEX "^\\+\\+\\+ b/")
        list(TRANSFORM targets REPLACE "^\\+\\+\\+ b/" "")
        list(APPEND changed ${targets})
    endforeach()

    # Copied and patched again only when a patch or a file it changes does, so the copy keeps its
    # file times and JUCE is not compiled again at every configure.
    set(originals ${changed})
    list(TRANSFORM originals PREPEND "${JUCE_MODULES_DIR}/")
    set(fingerprint "${original}")
    foreach(file IN LISTS patches originals)
        file(SHA256 "${file}" hash)
        string(APPEND fingerprint " ${hash}")
    endforeach()

    set(stamp "${copy}.patched")
    set(done "")
    if(EXISTS "${stamp}")
        file(READ "${stamp}" done)
    endif()

    if(NOT done STREQUAL fingerprint)
        file(REMOVE_RECURSE "${copy}")
        file(COPY "${original}" DESTINATION "${copies}")

        # JUCE ships some files with CRLF line ends; the patches are plain text.
        foreach(file IN LISTS changed)
            file(READ "${copies}/${file}" content)
            string(REPLACE "\r\n" "\n" content "${content}")
            file(WRITE "${copies}/${file}" "${content}")
        endforeach()

        foreach(patch IN LISTS patches)
            execute_process(COMMAND "${PATCH_PROGRAM}" --batch --forward --strip=1 --directory "${copies}" --input "${patch}"
                            RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
            if(failed)
                message(FATAL_ERROR "${patch} does not apply to ${original}:\n${output}")
            endif()
        endforeach()

        file(WRITE "${stamp}" "${fingerprint}")
    endif()

    get_target_property(sources ${module} INTERFACE_SOURCES)
    list(TRANSFORM sources REPLACE "^${original}/" "${copy}/")
    set_target_properties(${module} PROPERTIES INTERFACE_SOURCES "${sources}")
endfunction()

spindrel_patch_juce_module(juce_gui_basics)
