# The libraries of the cross builds (Windows and the browser). GoogleTest is built from its
# sources with the cross compiler; CLI11 and nlohmann/json are header-only and
# come from an include folder of their own that holds just those two (never
# the host's whole /usr/include, whose headers are for Linux).
set(KEL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross builds")
set(KEL_CLI11_INCLUDE /usr/include/CLI CACHE PATH "CLI11 headers for the cross build")
set(KEL_JSON_INCLUDE /usr/include/nlohmann CACHE PATH "nlohmann/json headers for the cross build")

set(KEL_CROSS_INCLUDE ${CMAKE_BINARY_DIR}/cross-include)
file(MAKE_DIRECTORY ${KEL_CROSS_INCLUDE})
foreach(pair "CLI=${KEL_CLI11_INCLUDE}" "nlohmann=${KEL_JSON_INCLUDE}")
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 name)
    list(GET pair 1 from)
    if(NOT EXISTS ${from})
        message(FATAL_ERROR "${from} is missing: run scripts/deps.sh")
    endif()
    file(CREATE_LINK ${from} ${KEL_CROSS_INCLUDE}/${name} SYMBOLIC)
endforeach()

add_library(kel_cli11 INTERFACE)
target_include_directories(kel_cli11 SYSTEM INTERFACE ${KEL_CROSS_INCLUDE})
add_library(CLI11::CLI11 ALIAS kel_cli11)
add_library(kel_json INTERFACE)
target_include_directories(kel_json SYSTEM INTERFACE ${KEL_CROSS_INCLUDE})
add_library(nlohmann_json::nlohmann_json ALIAS kel_json)

if(KEL_BUILD_TESTS)
    if(NOT EXISTS ${KEL_GOOGLETEST_SOURCE}/CMakeLists.txt)
        message(FATAL_ERROR "${KEL_GOOGLETEST_SOURCE} is missing: run scripts/deps.sh")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(${KEL_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    foreach(lib gtest gtest_main gmock gmock_main)
        if(NOT TARGET GTest::${lib})
            add_library(GTest::${lib} ALIAS ${lib})
        endif()
        # GoogleTest's own sources are not held to this project's warnings.
        target_compile_options(${lib} PRIVATE -w)
    endforeach()
endif()
