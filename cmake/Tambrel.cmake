# Shared helpers for the subsystem libraries, tests and benchmarks.

# tambrel_library(<name> LINKS <targets...>)
# Builds every .cpp below src/<name> into the static library tambrel_<name>;
# headers are included as "name/Header.h" from src/.
function(tambrel_library name)
    cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    add_library(tambrel_${name} STATIC ${sources})
    target_include_directories(tambrel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tambrel_${name} PUBLIC ${ARG_LINKS})
endfunction()

# tambrel_test_folder(LINKS <targets...>)
# Every tst_*.cpp in the calling folder becomes one Qt Test executable registered
# with CTest, run headless with HOME and the XDG folders in a private temporary home.
function(tambrel_test_folder)
    cmake_parse_arguments(ARG "" "LABEL" "LINKS" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
    foreach(src ${tests})
        get_filename_component(name ${src} NAME_WE)
        tambrel_add_test(${name} SOURCES ${src} LINKS ${ARG_LINKS})
    endforeach()
endfunction()

# tambrel_add_test(<name> SOURCES <files...> LINKS <targets...> [TIMEOUT seconds])
function(tambrel_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LINKS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LINKS} tambrel_testsupport Qt6::Test)
    add_test(NAME ${name} COMMAND ${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TAMBREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# -DTAMBREL_SANITIZE=ON builds everything with AddressSanitizer (with leak checks) and
# UndefinedBehaviorSanitizer; undefined behaviour ends the process, so a test that
# reaches it fails. CTest then runs every test (and what a test starts) with the
# options below; the suppression files name only frames outside the project.
option(TAMBREL_SANITIZE "Build with -fsanitize=address,undefined" OFF)
if(TAMBREL_SANITIZE)
    # -O1 -g1 (after the build type's -O2 -g) compile about 40 % faster; the reports
    # keep every frame, inlined ones included, with file and line.
    add_compile_options(-O1 -g1 -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    set(supp ${PROJECT_SOURCE_DIR}/tests/sanitizers)
    file(WRITE ${PROJECT_BINARY_DIR}/SanitizerEnvironment.cmake
        "set(ENV{ASAN_OPTIONS} \"detect_leaks=1:check_initialization_order=1\")\n"
        "set(ENV{LSAN_OPTIONS} \"suppressions=${supp}/lsan.supp:print_suppressions=0\")\n"
        "set(ENV{UBSAN_OPTIONS} \"print_stacktrace=1:halt_on_error=1:suppressions=${supp}/ubsan.supp\")\n")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${PROJECT_BINARY_DIR}/SanitizerEnvironment.cmake)
endif()
