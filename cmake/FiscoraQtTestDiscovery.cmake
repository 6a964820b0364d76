# Run by CTest when it reads the test list (see fiscora_add_qttest_functions): asks a QtTest
# program for its test functions (`-functions`) and registers each as a test of its own, so that
# a new test function is run without being listed anywhere. The list is asked again whenever the
# program is newer than it. A program that cannot be asked, or that names no function, gives a
# test that fails with the reason instead of no tests.
#
# Set by the including file: program, prefix, environment (a list), list_file.
if(NOT EXISTS "${program}")
    add_test("${prefix}.NOT_BUILT" "${program}")
    return()
endif()

if(NOT EXISTS "${list_file}" OR "${program}" IS_NEWER_THAN "${list_file}")
    execute_process(
        COMMAND env ${environment} "${program}" -functions
        OUTPUT_VARIABLE output
        ERROR_VARIABLE errors
        RESULT_VARIABLE result
        TIMEOUT 60)
    string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*\\(\\)" functions "${output}")
    set(content "")
    if(NOT result EQUAL 0 OR functions STREQUAL "")
        string(REPLACE "]==]" "" reason "${program} -functions ended with ${result}: ${output}${errors}")
        string(APPEND content
            "add_test([==[${prefix}.discovery]==] sh -c [==[echo \"$1\" >&2; exit 1]==] _ [==[${reason}]==])\n")
    else()
        foreach(function IN LISTS functions)
            string(REPLACE "()" "" function "${function}")
            string(APPEND content
                "add_test([==[${prefix}.${function}]==] [==[${program}]==] [==[${function}]==])\n"
                "set_tests_properties([==[${prefix}.${function}]==] PROPERTIES ENVIRONMENT [==[${environment}]==])\n")
        endforeach()
    endif()
    file(WRITE "${list_file}" "${content}")
endif()
include("${list_file}")
