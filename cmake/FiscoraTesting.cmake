# One GoogleTest executable per subsystem, each test case registered with CTest.
find_package(GTest REQUIRED)
include(GoogleTest)

function(fiscora_add_gtest name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/bin)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} fiscora::test_support GTest::gmock GTest::gtest_main
                                          fiscora::options)
    target_compile_definitions(${name} PRIVATE
        FISCORA_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
        FISCORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        FISCORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# Registers every test function of the QtTest program `target` as the test PREFIX.function, run
# with ENVIRONMENT (QT_QPA_PLATFORM=offscreen among it). The functions are asked from the program
# when CTest runs, so none is left out.
function(fiscora_add_qttest_functions target)
    cmake_parse_arguments(ARG "" "PREFIX" "ENVIRONMENT" ${ARGN})
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_functions_include.cmake)
    file(GENERATE OUTPUT ${include_file} CONTENT
"set(program [==[$<TARGET_FILE:${target}>]==])
set(prefix [==[${ARG_PREFIX}]==])
set(environment [==[${ARG_ENVIRONMENT}]==])
set(list_file [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_functions.cmake]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/FiscoraQtTestDiscovery.cmake]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
