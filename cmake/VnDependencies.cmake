# Boost (headers), Loki and GoogleTest, from Debian's packages.

if(WIN32)
    # A folder holding only links to the wanted trees, so no Linux C library header leaks in.
    set(VN_SYSDEPS ${CMAKE_BINARY_DIR}/sysdeps/include)
    file(MAKE_DIRECTORY ${VN_SYSDEPS})
    foreach(lib boost loki)
        if(NOT EXISTS /usr/include/${lib})
            message(FATAL_ERROR "/usr/include/${lib} is missing: run scripts/setup")
        endif()
        file(CREATE_LINK /usr/include/${lib} ${VN_SYSDEPS}/${lib} SYMBOLIC)
    endforeach()

    add_library(vn_boost INTERFACE)
    target_include_directories(vn_boost SYSTEM INTERFACE ${VN_SYSDEPS})

    set(VN_LOKI_SRC ${PROJECT_SOURCE_DIR}/third_party/loki-src)
    if(NOT EXISTS ${VN_LOKI_SRC}/SafeFormat.cpp)
        message(FATAL_ERROR "Loki's sources are missing from ${VN_LOKI_SRC}: run scripts/setup")
    endif()
    add_library(vn_loki STATIC ${VN_LOKI_SRC}/SmallObj.cpp ${VN_LOKI_SRC}/Singleton.cpp
                               ${VN_LOKI_SRC}/SafeFormat.cpp)
    target_include_directories(vn_loki SYSTEM PUBLIC ${VN_SYSDEPS})
    target_compile_options(vn_loki PRIVATE -w)

    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    # googletest defines the GTest:: aliases itself.
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL)
    # Like the test code, the framework compiles unoptimized: a third less time.
    foreach(t IN ITEMS gtest gtest_main gmock gmock_main)
        target_compile_options(${t} PRIVATE -O0)
    endforeach()
else()
    find_package(Boost 1.74 REQUIRED)
    add_library(vn_boost INTERFACE)
    target_link_libraries(vn_boost INTERFACE Boost::headers)

    find_library(VN_LOKI_LIB loki REQUIRED)
    add_library(vn_loki INTERFACE)
    target_link_libraries(vn_loki INTERFACE ${VN_LOKI_LIB})

    find_package(GTest REQUIRED)
    find_package(benchmark QUIET)
endif()
