# Debian's hardening for everything built here, the Debian package's binary among them:
# the flags `dpkg-buildflags` gives a package build with every hardening feature on
# (fortified functions, stack protector, read-only relocations bound at start), as a
# Debian package's own build would pass them. The build type keeps its -O and -g,
# and __FILE__ keeps its full path (Qt Test finds its data by it): those of its flags
# are left out. The sanitized build goes without: the sanitizers check more, and
# fortified functions hide calls from them.
find_program(TAMBREL_DPKG_BUILDFLAGS dpkg-buildflags)
if(TAMBREL_DPKG_BUILDFLAGS AND NOT TAMBREL_SANITIZE)
    set(hardening_default ON)
else()
    set(hardening_default OFF)
endif()
option(TAMBREL_DEBIAN_HARDENING "Compile and link with dpkg-buildflags' hardening flags" ${hardening_default})

if(TAMBREL_DEBIAN_HARDENING)
    if(NOT TAMBREL_DPKG_BUILDFLAGS)
        message(FATAL_ERROR "TAMBREL_DEBIAN_HARDENING needs dpkg-buildflags (Debian's dpkg-dev)")
    endif()
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                    ${TAMBREL_DPKG_BUILDFLAGS} --get ${kind}
            OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        separate_arguments(flags UNIX_COMMAND "${flags}")
        list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*|f(file|debug|macro)-prefix-map=.*)$")
        # Fortified functions need an optimized build; a Debug one would warn.
        list(TRANSFORM flags REPLACE "^(-D_FORTIFY_SOURCE=.*)$" "$<$<NOT:$<CONFIG:Debug>>:\\1>")
        if(kind STREQUAL LDFLAGS)
            add_link_options(${flags})
        else()
            add_compile_options(${flags})
        endif()
        message(STATUS "Debian hardening ${kind}: ${flags}")
    endforeach()
endif()
