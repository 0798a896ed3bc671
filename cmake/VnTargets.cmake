# Target helpers: one library per subsystem, sources found by folder.

# Precompiled headers: most of a host or test file's compile time goes into parsing the same
# third-party headers (windows.h, Boost, Loki, GoogleTest), so each host library and test suite
# parses them once. Third-party and standard headers only: the engine's code never gets them, and
# the seam check still sees every project header. -DVN_PCH=OFF builds without them, to check
# that each file includes what it uses.
option(VN_PCH "Precompile the third-party headers of the host libraries and the test suites" ON)
# winsock2.h first: after windows.h it would meet the older Windows Sockets header.
set(VN_HOST_PCH <winsock2.h> <windows.h> <boost/shared_ptr.hpp> <boost/make_shared.hpp>
                <boost/function.hpp> <loki/Singleton.h> <loki/Factory.h> <loki/SafeFormat.h>
                <algorithm> <functional> <map> <memory> <stdexcept> <string> <vector>)
# The framework alone: engine suites also build under mingw, where windows.h's macros must not
# meet the engine's names.
set(VN_TEST_PCH <gtest/gtest.h> <string> <vector>)

# vn_precompile_host(<target>...): the host headers for Windows host targets (Boost and Loki
# reachable even where the target itself uses neither).
function(vn_precompile_host)
    if(VN_PCH AND WIN32)
        foreach(t IN LISTS ARGN)
            target_precompile_headers(${t} PRIVATE ${VN_HOST_PCH})
            target_include_directories(${t} SYSTEM PRIVATE ${VN_SYSDEPS})
        endforeach()
    endif()
endfunction()

# vn_library(<name> DIRS <dir>... [EXCLUDE <regex>] [DEPS <target>...])
# Sources are the .cpp/.c files directly in each listed folder (relative to the calling folder).
# A library without sources yet is an interface target carrying the include paths.
function(vn_library name)
    cmake_parse_arguments(A "" "EXCLUDE" "DIRS;DEPS" ${ARGN})
    set(srcs)
    foreach(d IN LISTS A_DIRS)
        file(GLOB s CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp
                                      ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.c)
        list(APPEND srcs ${s})
    endforeach()
    if(A_EXCLUDE AND srcs)
        list(FILTER srcs EXCLUDE REGEX "${A_EXCLUDE}")
    endif()
    if(srcs)
        add_library(${name} STATIC ${srcs})
        set(scope PUBLIC)
        target_compile_options(${name} PRIVATE ${VN_WARNINGS})
    else()
        add_library(${name} INTERFACE)
        set(scope INTERFACE)
    endif()
    target_include_directories(${name} ${scope} ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
    if(A_DEPS)
        target_link_libraries(${name} ${scope} ${A_DEPS})
    endif()
endfunction()

# vn_test_suite(<name> DIRS <dir>... [RECURSE] [NO_TEST] [LIBS <target>...])
# One test executable per suite, one CTest test per executable. Windows suites run under Wine
# through the cross-compiling emulator, judged by GoogleTest's report (VN_GTEST_RUN). NO_TEST: the
# caller registers the test with a wrapper.
function(vn_test_suite name)
    cmake_parse_arguments(A "RECURSE;NO_TEST" "" "DIRS;LIBS" ${ARGN})
    set(srcs)
    foreach(d IN LISTS A_DIRS)
        if(A_RECURSE)
            file(GLOB_RECURSE s CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
        else()
            file(GLOB s CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
        endif()
        list(APPEND srcs ${s})
    endforeach()
    if(NOT srcs)
        return()
    endif()
    add_executable(${name} ${srcs})
    target_compile_options(${name} PRIVATE ${VN_WARNINGS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest_main)
    # Test code is not what is measured or shipped: unoptimized it compiles in half the time.
    # The code under test keeps its flavour's optimization.
    target_compile_options(${name} PRIVATE -O0)
    # Suites on the Windows test kit test host code: they take the host headers as well.
    if(VN_PCH AND "vn_wine_testkit" IN_LIST A_LIBS)
        vn_precompile_host(${name})
        target_precompile_headers(${name} PRIVATE ${VN_TEST_PCH})
    elseif(VN_PCH)
        target_precompile_headers(${name} PRIVATE ${VN_TEST_PCH})
    endif()
    if(NOT A_NO_TEST AND VN_GTEST_RUN)
        add_test(NAME ${name} COMMAND ${VN_GTEST_RUN} $<TARGET_FILE:${name}>)
    elseif(NOT A_NO_TEST)
        add_test(NAME ${name} COMMAND ${name})
    endif()
    if(NOT A_NO_TEST)
        set_tests_properties(${name} PROPERTIES TIMEOUT 900)
    endif()
endfunction()

# vn_benchmark(<name> SOURCES <file>... LIBS <target>...): built in the plain native flavour only
# (sanitized or fuzzing builds would time the instrumentation), never run as a test.
function(vn_benchmark name)
    cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
    if(WIN32 OR VN_SANITIZE OR VN_FUZZ OR NOT TARGET benchmark::benchmark)
        return()
    endif()
    add_executable(${name} ${A_SOURCES})
    target_compile_options(${name} PRIVATE ${VN_WARNINGS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark_main)
endfunction()
