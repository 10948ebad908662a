# Run by the install (data/CMakeLists.txt): writes the desktop entry for the prefix
# being installed to and installs it. Its Exec names the binary by its full path, so
# that the entry launches, and desktops match windows to it, whatever the session's
# PATH holds. The prefix is the install's own (`cmake --install --prefix`, or the
# package's /usr), not the configure's. The entry is written in a temporary folder
# of its own: the build folder may be another user's (or read-only) at install
# time, and installs from one build side by side do not write one file.
#
# Set by the caller: TAMBREL_APP_ID, TAMBREL_ENTRY_TEMPLATE, TAMBREL_BINDIR and
# TAMBREL_DATADIR (GNUInstallDirs' relative or absolute folders).
if(IS_ABSOLUTE "${TAMBREL_BINDIR}")
    set(TAMBREL_INSTALLED_BINARY "${TAMBREL_BINDIR}/tambrel")
else()
    set(TAMBREL_INSTALLED_BINARY "${CMAKE_INSTALL_PREFIX}/${TAMBREL_BINDIR}/tambrel")
endif()
if(IS_ABSOLUTE "${TAMBREL_DATADIR}")
    set(applications "${TAMBREL_DATADIR}/applications")
else()
    set(applications "${CMAKE_INSTALL_PREFIX}/${TAMBREL_DATADIR}/applications")
endif()
# Exec is one quoted argument where the path holds a character that desktop entries
# reserve (a space, a quote, `$`, …): inside the quotes `"`, `` ` ``, `$`
# and `\` take a backslash, and the key file's own string escapes then double every
# backslash. Two kinds of path have no form that desktops read back, and are refused
# rather than written into an entry menus would hide: a control character, and a `%`
# (escaped as `%%`, GLib still looks for the program under the escaped name).
set(controls 127)
foreach(code RANGE 1 31)
    list(APPEND controls ${code})
endforeach()
foreach(code IN LISTS controls)
    string(ASCII ${code} control)
    string(FIND "${TAMBREL_INSTALLED_BINARY}" "${control}" at)
    if(NOT at EQUAL -1)
        message(FATAL_ERROR "The desktop entry cannot name ${TAMBREL_INSTALLED_BINARY}: its path holds a "
                            "control character. Install into a prefix without one.")
    endif()
endforeach()
string(FIND "${TAMBREL_INSTALLED_BINARY}" "%" at)
if(NOT at EQUAL -1)
    message(FATAL_ERROR "The desktop entry cannot name ${TAMBREL_INSTALLED_BINARY}: desktops do not start a "
                        "program whose path holds a %. Install into a prefix without one.")
endif()
set(TAMBREL_ENTRY_EXEC "${TAMBREL_INSTALLED_BINARY}")
if(TAMBREL_ENTRY_EXEC MATCHES "[] \"'\\\\><~|&;$*?#()`[]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" TAMBREL_ENTRY_EXEC "${TAMBREL_ENTRY_EXEC}")
    set(TAMBREL_ENTRY_EXEC "\"${TAMBREL_ENTRY_EXEC}\"")
endif()
string(REPLACE "\\" "\\\\" TAMBREL_ENTRY_EXEC "${TAMBREL_ENTRY_EXEC}")
set(temporary "$ENV{TMPDIR}")
if(NOT temporary)
    set(temporary /tmp)
endif()
string(MD5 destination "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
string(RANDOM LENGTH 12 tag)
set(staging "${temporary}/tambrel-desktop-entry-${destination}-${tag}")
configure_file("${TAMBREL_ENTRY_TEMPLATE}" "${staging}/${TAMBREL_APP_ID}.desktop" @ONLY)
file(INSTALL DESTINATION "${applications}" TYPE FILE FILES "${staging}/${TAMBREL_APP_ID}.desktop")
file(REMOVE_RECURSE "${staging}")
