# cmake -DLAYERING=<build>/Layering.cmake -DSOURCE_DIR=<src> -P CheckLayering.cmake
#
# Every "area/Header.h" a library's file includes must belong to that library
# or to one it links (directly or through others): the include graph between
# the libraries stays the link graph. Layering.cmake, written when the build is
# configured, names each library's files and the libraries it links. Prints the
# include graph between the libraries and fails on the first include that
# crosses a link that does not exist.
cmake_minimum_required(VERSION 3.25)
if(NOT LAYERING OR NOT SOURCE_DIR)
    message(FATAL_ERROR "usage: cmake -DLAYERING=<file> -DSOURCE_DIR=<src> -P CheckLayering.cmake")
endif()
include(${LAYERING})

foreach(lib ${TAMBREL_LIBRARIES})
    foreach(source ${TAMBREL_${lib}_SOURCES})
        file(RELATIVE_PATH relative ${SOURCE_DIR} ${source})
        string(MAKE_C_IDENTIFIER "${relative}" key)
        set(owner_${key} ${lib})
    endforeach()
endforeach()

set(violations)
foreach(lib ${TAMBREL_LIBRARIES})
    set(edges_${lib})
    foreach(source ${TAMBREL_${lib}_SOURCES})
        if(NOT source MATCHES "\\.(h|cpp)$")
            continue()
        endif()
        file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
        foreach(line ${includes})
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
            string(MAKE_C_IDENTIFIER "${header}" key)
            if(NOT DEFINED owner_${key})
                continue() # a file of the build (moc) or of no library
            endif()
            set(owner ${owner_${key}})
            if(NOT owner STREQUAL lib)
                list(APPEND edges_${lib} ${owner})
            endif()
            if(NOT owner IN_LIST TAMBREL_${lib}_USES)
                file(RELATIVE_PATH relative ${SOURCE_DIR} ${source})
                list(APPEND violations "src/${relative} (tambrel_${lib}) includes ${header} of tambrel_${owner}, which tambrel_${lib} does not link")
            endif()
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES edges_${lib})
    list(SORT edges_${lib})
    list(JOIN edges_${lib} " " shown)
    message(STATUS "tambrel_${lib} includes: ${shown}")
endforeach()

if(violations)
    list(JOIN violations "\n  " shown)
    message(FATAL_ERROR "Includes that cross no link:\n  ${shown}")
endif()
