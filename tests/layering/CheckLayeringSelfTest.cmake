# cmake -DLAYERING=<build>/Layering.cmake -DSOURCE_DIR=<src> -DCORE_ONLY=<lib>,<lib>...
#       -DCHECK=<cmake/CheckLayering.cmake> -DWORK=<scratch folder> -P CheckLayeringSelfTest.cmake
#
# The layering check against wrong includes and links made on purpose. The tree is
# copied into WORK (Layering.cmake pointed at the copy); each case below breaks the
# copy in one way, runs the check and puts the copy back. A case that names a
# violation passes only when the check fails and names it; a case that names none
# only when the check passes. The unbroken copy must pass first.
cmake_minimum_required(VERSION 3.25)
foreach(variable LAYERING SOURCE_DIR CORE_ONLY CHECK WORK)
    if(NOT ${variable})
        message(FATAL_ERROR "usage: cmake -DLAYERING=<file> -DSOURCE_DIR=<src> -DCORE_ONLY=<libs> -DCHECK=<script> -DWORK=<folder> -P CheckLayeringSelfTest.cmake")
    endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${SOURCE_DIR}/ DESTINATION ${WORK}/src)
file(READ ${LAYERING} layering)
foreach(end "/" "\"" ";")
    string(REPLACE "${SOURCE_DIR}${end}" "${WORK}/src${end}" layering "${layering}")
endforeach()
file(WRITE ${WORK}/Layering.cmake "${layering}")

set(failures)

# Runs the check over the copy as it is now; <expected> is the violation it must
# name, or empty when it must pass.
function(expect name expected)
    execute_process(COMMAND ${CMAKE_COMMAND} -DLAYERING=${WORK}/Layering.cmake -DSOURCE_DIR=${WORK}/src
                            -DCORE_ONLY=${CORE_ONLY} -P ${CHECK}
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    string(REGEX REPLACE "[ \t\r\n]+" " " output "${output}")
    string(REPLACE "${WORK}/" "" output "${output}")
    if(expected STREQUAL "")
        if(result EQUAL 0)
            message(STATUS "passes as it should: ${name}")
        else()
            set(failures "${failures}\n  ${name}: the check failed: ${output}" PARENT_SCOPE)
        endif()
    elseif(result EQUAL 0)
        set(failures "${failures}\n  ${name}: the check passed" PARENT_SCOPE)
    else()
        string(FIND "${output}" "${expected}" at)
        if(at EQUAL -1)
            set(failures "${failures}\n  ${name}: the check failed without naming ${expected}: ${output}" PARENT_SCOPE)
        else()
            message(STATUS "fails as it should: ${name}")
        endif()
    endif()
endfunction()

# Adds the line <line> to src/<file> of the copy (making the file when it is not
# there), runs expect(), and puts the copy back.
function(expect_with_line file line name expected)
    set(path ${WORK}/src/${file})
    set(had FALSE)
    if(EXISTS ${path})
        set(had TRUE)
        file(READ ${path} original)
        file(APPEND ${path} "${line}\n")
    else()
        file(WRITE ${path} "${line}\n")
    endif()
    expect("${name}" "${expected}")
    if(had)
        file(WRITE ${path} "${original}")
    else()
        file(REMOVE ${path})
    endif()
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

# Adds <code> to the copy's Layering.cmake (a link line the build never wrote), runs
# expect(), and puts it back.
function(expect_with_links code name expected)
    file(APPEND ${WORK}/Layering.cmake "${code}\n")
    expect("${name}" "${expected}")
    file(WRITE ${WORK}/Layering.cmake "${layering}")
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

expect("the tree as it is" "")

# A library's file including another library's header, however it is spelled.
expect_with_line(monitoring/AppState.cpp [[#include "ui/Fonts.h"]] "monitoring includes \"ui/Fonts.h\""
    [[src/monitoring/AppState.cpp (tambrel_monitoring) includes "ui/Fonts.h" of tambrel_ui, which tambrel_monitoring does not link]])
expect_with_line(monitoring/AppState.cpp [[#include "../ui/Fonts.h"]] "monitoring includes \"../ui/Fonts.h\""
    [[src/monitoring/AppState.cpp (tambrel_monitoring) includes "../ui/Fonts.h" of tambrel_ui, which tambrel_monitoring does not link]])
expect_with_line(monitoring/AppState.cpp [[#include <ui/Fonts.h>]] "monitoring includes <ui/Fonts.h>"
    [[src/monitoring/AppState.cpp (tambrel_monitoring) includes <ui/Fonts.h> of tambrel_ui, which tambrel_monitoring does not link]])
expect_with_line(monitoring/codex/CodexLineScan.cpp [[#include "../../ui/Fonts.h"]] "codex/ includes \"../../ui/Fonts.h\""
    [[src/monitoring/codex/CodexLineScan.cpp (tambrel_monitoring) includes "../../ui/Fonts.h" of tambrel_ui, which tambrel_monitoring does not link]])
expect_with_line(system/Settings.cpp [[#include <QColor>]] "system includes <QColor>"
    [[src/system/Settings.cpp (tambrel_system) includes <QColor> of Qt6::Gui, which tambrel_system does not link]])
expect_with_line(dashboard/DashboardView.h [[#include "cards/ShuihuCardCatalog.h"]] "a dashboard header includes what dashboard links privately"
    [[src/dashboard/DashboardView.h, a header of tambrel_dashboard, includes "cards/ShuihuCardCatalog.h" of tambrel_cards, which tambrel_dashboard does not link publicly]])
expect_with_line(monitoring/AppState.cpp [[#include "monitoring/NoSuchHeader.h"]] "monitoring includes a header nothing holds"
    [[src/monitoring/AppState.cpp (tambrel_monitoring) includes "monitoring/NoSuchHeader.h", which no folder of the build holds]])

# The executable's own sources are read against its own links.
expect_with_line(app/main/main.cpp [[#include "poker/views/PokerGameView.h"]] "main.cpp includes a poker view"
    [[src/app/main/main.cpp (tambrel) includes "poker/views/PokerGameView.h" of tambrel_poker, which tambrel does not link]])
expect_with_line(app/main/main.cpp [[#include <community/views/CommunityView.h>]] "main.cpp includes <community/views/CommunityView.h>"
    [[src/app/main/main.cpp (tambrel) includes <community/views/CommunityView.h> of tambrel_community, which tambrel does not link]])
expect_with_links([[list(REMOVE_ITEM TAMBREL_tambrel_USES dashboard)]] "tambrel without its link to the dashboard"
    [[src/app/main/main.cpp (tambrel) includes "dashboard/DashboardView.h" of tambrel_dashboard, which tambrel does not link]])

# A file no CMakeLists lists is neither built nor read.
expect_with_line(monitoring/StrayReader.cpp [[#include "ui/Fonts.h"]] "a file no library lists"
    [[src/monitoring/StrayReader.cpp belongs to no library or executable]])
expect_with_line(monitoring/StrayHeader.h [[#pragma once]] "a header no library lists"
    [[src/monitoring/StrayHeader.h belongs to no library or executable]])

# Link lines that the includes do not bear out.
expect_with_links([[list(APPEND TAMBREL_monitoring_LINKS Qt6::Network)]] "monitoring links what none of its files includes"
    [[tambrel_monitoring links Qt6::Network, which none of its files includes]])
expect_with_links([[list(APPEND TAMBREL_system_CLOSURE Qt6::Gui)]] "system brings the linker Qt Gui"
    [[tambrel_system is to need Qt Core only, yet it links Qt6::Gui]])

# Includes the compiler finds in the including file's own folder are that library's.
expect_with_line(monitoring/codex/CodexLineScan.cpp [[#include "CodexLineReader.h"]] "codex/ includes its neighbour by name" "")
expect_with_line(monitoring/codex/CodexLineScan.cpp [[#include "../AppState.h"]] "codex/ includes \"../AppState.h\"" "")
expect_with_line(monitoring/AppState.cpp [[#include <monitoring/Snapshots.h>]] "monitoring includes <monitoring/Snapshots.h>" "")

file(REMOVE_RECURSE ${WORK})
if(failures)
    message(FATAL_ERROR "The layering check does not hold against:${failures}")
endif()
