# Host line coverage (mingw's gcc, --coverage): a by-hand report, never part of the test command.
# Only the host's own targets are instrumented, so the engine, the tools and the test code compile
# as in the win64 flavour (mostly ccache hits). Each instrumented object writes its .gcda beside
# itself when a program exits; scripts/coverage-host runs the tests and adds the lines up.
option(VN_HOST_COVERAGE "Instrument the host code for gcov (win64-coverage preset)" OFF)
if(NOT VN_HOST_COVERAGE)
    return()
endif()
if(NOT WIN32 OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "VN_HOST_COVERAGE needs mingw's gcc: use the win64-coverage preset")
endif()

# Every program that links an instrumented library needs libgcov.
add_link_options(--coverage)

# The folders whose targets are host code.
set(VN_HOST_COVERAGE_DIRS Navtask Navwarden Orbfetch Pinwork Cmdbridge standins)

function(vn_host_coverage_targets dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        vn_host_coverage_targets(${sub} more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Run once every folder is read: the host targets exist only then.
function(vn_host_coverage_apply)
    vn_host_coverage_targets(${PROJECT_SOURCE_DIR} targets)
    foreach(t IN LISTS targets)
        get_target_property(type ${t} TYPE)
        if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
            continue()
        endif()
        get_target_property(src ${t} SOURCE_DIR)
        file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
        string(REGEX REPLACE "/.*" "" top "${rel}")
        if(top IN_LIST VN_HOST_COVERAGE_DIRS)
            # Not the resource compiler's inputs: windres knows no --coverage.
            target_compile_options(${t} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:--coverage>)
        endif()
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL vn_host_coverage_apply)
