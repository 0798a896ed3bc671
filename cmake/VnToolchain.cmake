# Compiler flavour, warnings, static Windows linking, sanitizers.

find_program(VN_CCACHE ccache)
if(VN_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER ${VN_CCACHE})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${VN_CCACHE})
endif()

if(WIN32)
    add_compile_definitions(UNICODE _UNICODE _WIN32_WINNT=0x0601 WINVER=0x0601 NOMINMAX)
    # Nothing of the MinGW runtime has to ship beside the binaries.
    add_link_options(-static -static-libgcc -static-libstdc++)
endif()

if(VN_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# Line coverage (clang only): every program writes its counts where LLVM_PROFILE_FILE says;
# tools/inspect/coverage-summary adds them up per folder.
option(VN_COVERAGE "Instrument for source-based line coverage (clang)" OFF)
if(VN_COVERAGE)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "VN_COVERAGE needs clang: use the native-asan preset")
    endif()
    add_compile_options(-fprofile-instr-generate -fcoverage-mapping)
    add_link_options(-fprofile-instr-generate)
endif()

include(VnHostCoverage)

# Fuzzing (clang only): every library is instrumented for libFuzzer and sanitized; only the fuzz
# targets link the fuzzer's driver (tests/fuzz).
option(VN_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(VN_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "VN_FUZZ needs clang: use the fuzz preset")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# Line tables are enough for backtraces and sanitizer reports, and compile in two thirds of the
# time of full debug information: -DVN_DEBUG_INFO=-g gives a debugger everything.
set(VN_DEBUG_INFO -g1 CACHE STRING "Debug-information option of every compilation")
add_compile_options(${VN_DEBUG_INFO})

# Warnings are errors for the project's own code only; third-party sources keep their own flags.
set(VN_WARNINGS -Wall -Wextra -Werror)

if(WIN32 AND CMAKE_CROSSCOMPILING)
    # Windows test programs run under Wine, in a prefix owned by this build tree.
    set(VN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tools/wine/wine-run --prefix ${VN_WINEPREFIX})
    # A test program run so passes on GoogleTest's own report, not on Wine's exit status alone.
    set(VN_GTEST_RUN python3 ${PROJECT_SOURCE_DIR}/tools/wine/wine-gtest
                     ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()
