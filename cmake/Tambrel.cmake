# Shared helpers for the subsystem libraries, tests and benchmarks.

# tambrel_library(<name> SOURCES <files...> LINKS <targets...> [PRIVATE <targets...>])
# Builds the files SOURCES names (relative to the calling folder: .cpp, .h and .qrc,
# each listed by name, so that what a library holds is written down and a new file
# joins the library its author puts it in) into the static library tambrel_<name>;
# headers are included as "folder/Header.h" from src/. LINKS are what its headers
# include (public), PRIVATE what only its sources use.
function(tambrel_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;PRIVATE" ${ARGN})
    if(NOT ARG_SOURCES)
        message(FATAL_ERROR "tambrel_library(${name}): no SOURCES")
    endif()
    foreach(source ${ARG_SOURCES})
        if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${source})
            message(FATAL_ERROR "tambrel_library(${name}): ${source} is not in ${CMAKE_CURRENT_SOURCE_DIR}")
        endif()
    endforeach()
    add_library(tambrel_${name} STATIC ${ARG_SOURCES})
    target_include_directories(tambrel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tambrel_${name} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE})
    set_property(GLOBAL APPEND PROPERTY TAMBREL_LIBRARIES ${name})
endfunction()

# tambrel_executable(<target>)
# Names an executable built from src/ (the application's entry), so that the
# layering test reads its own sources against its own link lines as it does a library's.
function(tambrel_executable target)
    set_property(GLOBAL APPEND PROPERTY TAMBREL_EXECUTABLES ${target})
endfunction()

# tambrel_headers(<target> <prefixes...>)
# Names the include prefixes ("unicode/", "xcb/") of a package whose headers sit
# in the compiler's own folders, so the layering test knows whose they are.
function(tambrel_headers target)
    set_property(TARGET ${target} APPEND PROPERTY TAMBREL_HEADER_PREFIXES ${ARGN})
endfunction()

# The targets <target> links, each once under its own name: all of them
# (WHAT ALL: what the linker gets) or only the public ones (WHAT PUBLIC: what a
# file that includes its headers compiles with). File names and flags are not
# targets and are left out.
function(_tambrel_links target what out)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        # An executable passes nothing on: all it links is its own.
        if(what STREQUAL "PUBLIC")
            set(${out} "" PARENT_SCOPE)
            return()
        endif()
        get_target_property(items ${target} LINK_LIBRARIES)
    else()
        get_target_property(items ${target} INTERFACE_LINK_LIBRARIES)
    endif()
    set(result)
    foreach(item ${items})
        if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
            if(what STREQUAL "PUBLIC")
                continue()
            endif()
            set(item ${CMAKE_MATCH_1})
        endif()
        if(item MATCHES "^\\$<TARGET_NAME_IF_EXISTS:(.+)>$")
            set(item ${CMAKE_MATCH_1})
        endif()
        if(item MATCHES "^\\$<" OR item MATCHES "^::@")
            continue()
        endif()
        if(TARGET ${item})
            get_target_property(aliased ${item} ALIASED_TARGET)
            if(aliased)
                set(item ${aliased})
            endif()
        elseif(NOT item MATCHES "::")
            continue()
        endif()
        # A package's target not seen from here (imported in another folder) keeps its name.
        list(APPEND result ${item})
    endforeach()
    list(REMOVE_DUPLICATES result)
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# Everything <targets> bring, themselves included, following WHAT links.
function(_tambrel_closure what out)
    set(seen)
    set(queue ${ARGN})
    while(queue)
        list(POP_FRONT queue target)
        if(target IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${target})
        if(TARGET ${target})
            _tambrel_links(${target} ${what} links)
            list(APPEND queue ${links})
        endif()
    endwhile()
    set(${out} ${seen} PARENT_SCOPE)
endfunction()

# tambrel_write_layering(<file>)
# Writes, for cmake/CheckLayering.cmake, the files of each library and of each
# executable tambrel_executable() named, and its link lines: what it links directly
# (all, and publicly), what its files compile with (the libraries it links, and what
# those link publicly), what its consumers compile with (its public closure), and
# everything the linker gets; and the folders of the project (source or build) its
# files' includes are looked up in. For every other target met there, the folders
# and prefixes its headers are found by; and what Qt Core itself brings, the most a
# Core-only library may.
function(tambrel_write_layering file)
    get_property(libs GLOBAL PROPERTY TAMBREL_LIBRARIES)
    get_property(executables GLOBAL PROPERTY TAMBREL_EXECUTABLES)
    set(content "set(TAMBREL_LIBRARIES \"${libs}\")\nset(TAMBREL_EXECUTABLES \"${executables}\")\n")
    set(externals)
    foreach(key ${libs} ${executables})
        if(key IN_LIST libs)
            set(target tambrel_${key})
        else()
            set(target ${key})
        endif()
        get_target_property(sources ${target} SOURCES)
        get_target_property(folder ${target} SOURCE_DIR)
        set(absolute)
        foreach(source ${sources})
            if(NOT IS_ABSOLUTE ${source})
                set(source ${folder}/${source})
            endif()
            list(APPEND absolute ${source})
        endforeach()
        _tambrel_links(${target} ALL links)
        _tambrel_links(${target} PUBLIC public)
        _tambrel_closure(PUBLIC sees ${target} ${links})
        _tambrel_closure(PUBLIC exports ${target})
        _tambrel_closure(ALL closure ${target})
        # The libraries its files may include: itself and what it compiles with.
        set(uses ${key})
        foreach(item ${sees})
            if(item STREQUAL target)
                continue()
            elseif(item MATCHES "^tambrel_(.+)$" AND CMAKE_MATCH_1 IN_LIST libs)
                list(APPEND uses ${CMAKE_MATCH_1})
            elseif(NOT item MATCHES "^tambrel_")
                list(APPEND externals ${item})
            endif()
        endforeach()
        list(APPEND externals ${closure})
        # The project's folders an include is looked up in: the target's own and those
        # of what it compiles with (src/, a folder the build writes headers into).
        get_target_property(dirs ${target} INCLUDE_DIRECTORIES)
        if(NOT dirs)
            set(dirs)
        endif()
        foreach(item ${sees})
            if(NOT item STREQUAL target AND TARGET ${item})
                get_target_property(interface ${item} INTERFACE_INCLUDE_DIRECTORIES)
                if(interface)
                    list(APPEND dirs ${interface})
                endif()
            endif()
        endforeach()
        set(project_dirs)
        foreach(dir ${dirs})
            if(dir MATCHES "^\\$<" OR NOT IS_ABSOLUTE "${dir}")
                continue()
            endif()
            cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${dir}" NORMALIZE in_source)
            cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${dir}" NORMALIZE in_build)
            if(in_source OR in_build)
                list(APPEND project_dirs ${dir})
            endif()
        endforeach()
        list(REMOVE_DUPLICATES project_dirs)
        string(APPEND content "set(TAMBREL_${key}_TARGET \"${target}\")\n"
                              "set(TAMBREL_${key}_SOURCES \"${absolute}\")\n"
                              "set(TAMBREL_${key}_INCLUDE_DIRS \"${project_dirs}\")\n"
                              "set(TAMBREL_${key}_USES \"${uses}\")\n"
                              "set(TAMBREL_${key}_LINKS \"${links}\")\n"
                              "set(TAMBREL_${key}_PUBLIC \"${public}\")\n"
                              "set(TAMBREL_${key}_SEES \"${sees}\")\n"
                              "set(TAMBREL_${key}_EXPORTS \"${exports}\")\n"
                              "set(TAMBREL_${key}_CLOSURE \"${closure}\")\n")
    endforeach()
    list(FILTER externals EXCLUDE REGEX "^tambrel_")
    if(executables)
        list(REMOVE_ITEM externals ${executables})
    endif()
    list(REMOVE_DUPLICATES externals)
    set(implicit ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
    string(APPEND content "set(TAMBREL_EXTERNALS \"${externals}\")\n")
    foreach(external ${externals})
        string(MAKE_C_IDENTIFIER "${external}" key)
        set(dirs)
        set(prefixes)
        if(TARGET ${external})
            get_target_property(dirs ${external} INTERFACE_INCLUDE_DIRECTORIES)
            get_target_property(prefixes ${external} TAMBREL_HEADER_PREFIXES)
        endif()
        set(own)
        foreach(dir ${dirs})
            # The compiler's own folders hold every package's headers: they tell nothing.
            if(NOT dir MATCHES "^\\$<" AND IS_DIRECTORY ${dir} AND NOT dir IN_LIST implicit)
                list(APPEND own ${dir})
            endif()
        endforeach()
        if(NOT prefixes)
            set(prefixes)
        endif()
        string(APPEND content "set(TAMBREL_EXTERNAL_${key}_DIRS \"${own}\")\n"
                              "set(TAMBREL_EXTERNAL_${key}_PREFIXES \"${prefixes}\")\n")
    endforeach()
    _tambrel_closure(ALL core Qt6::Core)
    string(APPEND content "set(TAMBREL_CORE_CLOSURE \"${core}\")\n")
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

# tambrel_add_test(<name> SOURCES <files...> LINKS <targets...> [TIMEOUT seconds] [KEYRING])
# KEYRING: the test talks to a real Secret Service, so it runs under
# tests/community/run-with-keyring.sh, in a private D-Bus session with its own
# unlocked gnome-keyring and a temporary home (the user's keyring is never touched).
function(tambrel_add_test name)
    cmake_parse_arguments(ARG "KEYRING" "TIMEOUT" "SOURCES;LINKS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LINKS} tambrel_testsupport Qt6::Test)
    if(ARG_KEYRING)
        add_test(NAME ${name} COMMAND sh ${PROJECT_SOURCE_DIR}/tests/community/run-with-keyring.sh $<TARGET_FILE:${name}>)
    else()
        add_test(NAME ${name} COMMAND ${name})
    endif()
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

# The faces the application draws with (src/ui/Fonts.cpp, src/ui/Symbols.cpp, the tray
# icon's text), each as the Debian package that brings it, a folder and its files. The
# package recommends these packages and scripts/setup installs them.
set(TAMBREL_FONT_FACES noto_sans dejavu noto_cjk material_icons)
set(TAMBREL_FONT_noto_sans_PACKAGE fonts-noto-core)
set(TAMBREL_FONT_noto_sans_FILES /usr/share/fonts/truetype/noto/NotoSans-*.ttf)
set(TAMBREL_FONT_dejavu_PACKAGE "fonts-dejavu-core, fonts-dejavu-extra")
set(TAMBREL_FONT_dejavu_FILES /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
    /usr/share/fonts/truetype/dejavu/DejaVuSans-*.ttf /usr/share/fonts/truetype/dejavu/DejaVuSansMono*.ttf
    /usr/share/fonts/truetype/dejavu/DejaVuSansCondensed*.ttf)
set(TAMBREL_FONT_noto_cjk_PACKAGE fonts-noto-cjk)
set(TAMBREL_FONT_noto_cjk_FILES /usr/share/fonts/opentype/noto/NotoSansCJK-*.ttc)
set(TAMBREL_FONT_material_icons_PACKAGE fonts-material-design-icons-iconfont)
set(TAMBREL_FONT_material_icons_FILES
    /usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf)

# tambrel_write_font_configuration(<file> <faces...>)
# A fontconfig configuration that shows only the files of <faces> (of TAMBREL_FONT_FACES),
# with its cache in the build tree: whatever else the machine has (KDE's Hack,
# GNOME's Cantarell, a user's own fonts) the tests do not see it. The generic
# families are the application's faces, in its order.
function(tambrel_write_font_configuration file)
    set(dirs)
    set(files)
    foreach(face ${ARGN})
        file(GLOB found CONFIGURE_DEPENDS ${TAMBREL_FONT_${face}_FILES})
        if(NOT found)
            message(WARNING "No file of ${TAMBREL_FONT_${face}_FILES} (${TAMBREL_FONT_${face}_PACKAGE}): "
                            "the tests that draw with it fail (scripts/setup installs it)")
        endif()
        foreach(path ${found})
            get_filename_component(dir ${path} DIRECTORY)
            list(APPEND dirs ${dir})
            list(APPEND files ${path})
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES dirs)
    set(TAMBREL_FONT_DIRS)
    foreach(dir ${dirs})
        string(APPEND TAMBREL_FONT_DIRS "    <dir>${dir}</dir>\n")
    endforeach()
    string(STRIP "${TAMBREL_FONT_DIRS}" TAMBREL_FONT_DIRS)
    set(TAMBREL_FONT_DIRS "    ${TAMBREL_FONT_DIRS}")
    list(JOIN files "</glob>\n            <glob>" TAMBREL_FONT_FILES)
    set(TAMBREL_FONT_FILES "            <glob>${TAMBREL_FONT_FILES}</glob>")
    set(TAMBREL_FONT_SANS "<family>Noto Sans</family><family>DejaVu Sans</family><family>Noto Sans CJK SC</family>")
    set(TAMBREL_FONT_MONO "<family>DejaVu Sans Mono</family><family>Noto Sans Mono CJK SC</family>")
    set(TAMBREL_FONT_CACHE ${PROJECT_BINARY_DIR}/fonts/cache)
    configure_file(${PROJECT_SOURCE_DIR}/tests/fonts/fonts.conf.in ${file} @ONLY)
endfunction()

# Every test (the e2e tests and what they start included) draws with the
# application's faces only: CTest runs them with FONTCONFIG_FILE naming a
# configuration of the build's. noto-sans.conf holds all the faces, as a machine
# with the recommended packages has them; dejavu-sans.conf lacks Noto Sans, as a
# machine without fonts-noto-core, so that the texts fall to DejaVu Sans
# (tests/support/TestFaces.h runs a layout test's rows under each).
if(TAMBREL_BUILD_TESTS)
    tambrel_write_font_configuration(${PROJECT_BINARY_DIR}/fonts/noto-sans.conf ${TAMBREL_FONT_FACES})
    set(faces ${TAMBREL_FONT_FACES})
    list(REMOVE_ITEM faces noto_sans)
    tambrel_write_font_configuration(${PROJECT_BINARY_DIR}/fonts/dejavu-sans.conf ${faces})
    file(WRITE ${PROJECT_BINARY_DIR}/FontEnvironment.cmake
        "set(ENV{FONTCONFIG_FILE} \"${PROJECT_BINARY_DIR}/fonts/noto-sans.conf\")\n")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${PROJECT_BINARY_DIR}/FontEnvironment.cmake)
endif()
