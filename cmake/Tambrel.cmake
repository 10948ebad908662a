# Shared helpers for the subsystem libraries, tests and benchmarks.

# tambrel_library(<name> [SOURCES <patterns...>] LINKS <targets...>)
# Builds the files of src/<folder> into the static library tambrel_<name>;
# headers are included as "folder/Header.h" from src/. SOURCES names a part of
# the folder (patterns relative to it, such as "Foo.*" or "engine/*"); without
# it the library takes every .cpp, .h and .qrc below the folder that no earlier
# library of the same folder took, so a new file goes to the folder's last one.
function(tambrel_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
    set(dir ${CMAKE_CURRENT_SOURCE_DIR})
    if(ARG_SOURCES)
        set(patterns)
        foreach(pattern ${ARG_SOURCES})
            list(APPEND patterns ${dir}/${pattern})
        endforeach()
        file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${patterns})
        list(FILTER sources INCLUDE REGEX "\\.(cpp|h|qrc)$")
        if(NOT sources)
            message(FATAL_ERROR "tambrel_library(${name}): no file matches ${ARG_SOURCES}")
        endif()
    else()
        file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h ${dir}/*.qrc)
    endif()
    get_property(taken DIRECTORY PROPERTY TAMBREL_TAKEN_SOURCES)
    if(taken)
        list(REMOVE_ITEM sources ${taken})
    endif()
    set_property(DIRECTORY APPEND PROPERTY TAMBREL_TAKEN_SOURCES ${sources})
    add_library(tambrel_${name} STATIC ${sources})
    target_include_directories(tambrel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tambrel_${name} PUBLIC ${ARG_LINKS})
    set_property(GLOBAL APPEND PROPERTY TAMBREL_LIBRARIES ${name})
endfunction()

# tambrel_write_layering(<file>)
# Writes, for cmake/CheckLayering.cmake, each library's files and the libraries
# it links, directly or through others.
function(tambrel_write_layering file)
    get_property(libs GLOBAL PROPERTY TAMBREL_LIBRARIES)
    set(content "set(TAMBREL_LIBRARIES \"${libs}\")\n")
    foreach(lib ${libs})
        get_target_property(sources tambrel_${lib} SOURCES)
        get_target_property(folder tambrel_${lib} SOURCE_DIR)
        set(absolute)
        foreach(source ${sources})
            if(NOT IS_ABSOLUTE ${source})
                set(source ${folder}/${source})
            endif()
            list(APPEND absolute ${source})
        endforeach()
        set(uses ${lib})
        set(queue tambrel_${lib})
        while(queue)
            list(POP_FRONT queue target)
            get_target_property(links ${target} LINK_LIBRARIES)
            foreach(link ${links})
                if(link MATCHES "^tambrel_(.+)$")
                    set(linked ${CMAKE_MATCH_1})
                    if(linked IN_LIST libs AND NOT linked IN_LIST uses)
                        list(APPEND uses ${linked})
                        list(APPEND queue ${link})
                    endif()
                endif()
            endforeach()
        endwhile()
        string(APPEND content "set(TAMBREL_${lib}_SOURCES \"${absolute}\")\nset(TAMBREL_${lib}_USES \"${uses}\")\n")
    endforeach()
    file(WRITE ${file} "${content}")
endfunction()

# tambrel_test_folder(LINKS <targets...>)
# Every tst_*.cpp in the calling folder becomes one Qt Test executable registered
# with CTest, run headless with HOME and the XDG folders in a private temporary home.
# A test added before with tambrel_add_test (to link less) keeps its own links.
function(tambrel_test_folder)
    cmake_parse_arguments(ARG "" "LABEL" "LINKS" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
    foreach(src ${tests})
        get_filename_component(name ${src} NAME_WE)
        if(TARGET ${name})
            continue() # added before, with links of its own
        endif()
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
    # On Wayland, Qt 6.4's platform plugin loads its EGL client-buffer integration
    # for the first window shown (it asks the integration whether Qt may draw window
    # decorations), and EGL loads Mesa's driver, swrast_dri.so, even though our
    # windows are all drawn by the raster engine; eglTerminate unloads the driver
    # again as the application ends. On AMD Zen CPUs the driver's CPU detection
    # keeps 128 bytes per L3 cache in a global of its own and never frees them:
    # once the driver is unloaded, LeakSanitizer reports them as a leak from an
    # "<unknown module>", which no suppression can name. The end-to-end scripts
    # preload the driver into the application they start on Wayland, behind the
    # ASan runtime (which must come first), so that it stays mapped until the
    # leak check: those bytes stay reachable from the driver's globals, and
    # anything the driver did lose would be reported under its name.
    set(wayland_preload)
    find_file(TAMBREL_MESA_SWRAST_DRIVER swrast_dri.so
        PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/dri /usr/lib64/dri /usr/lib/dri NO_DEFAULT_PATH)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
        OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(TAMBREL_MESA_SWRAST_DRIVER AND IS_ABSOLUTE "${asan_runtime}" AND EXISTS "${asan_runtime}")
        file(REAL_PATH "${asan_runtime}" asan_runtime)
        set(wayland_preload "${asan_runtime}:${TAMBREL_MESA_SWRAST_DRIVER}")
    endif()
    file(WRITE ${PROJECT_BINARY_DIR}/SanitizerEnvironment.cmake
        "set(ENV{ASAN_OPTIONS} \"detect_leaks=1:check_initialization_order=1\")\n"
        "set(ENV{LSAN_OPTIONS} \"suppressions=${supp}/lsan.supp:print_suppressions=0\")\n"
        "set(ENV{UBSAN_OPTIONS} \"print_stacktrace=1:halt_on_error=1:suppressions=${supp}/ubsan.supp\")\n"
        "set(ENV{TAMBREL_WAYLAND_APP_PRELOAD} \"${wayland_preload}\")\n")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${PROJECT_BINARY_DIR}/SanitizerEnvironment.cmake)
endif()
