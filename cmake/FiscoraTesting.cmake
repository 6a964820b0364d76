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
