# Run by the install (data/CMakeLists.txt): writes the desktop entry for the prefix
# being installed to and installs it. Its Exec names the binary by its full path, so
# that the entry launches, and desktops match windows to it, whatever the session's
# PATH holds. The prefix is the install's own (`cmake --install --prefix`, or the
# package's /usr), not the configure's. Each prefix and DESTDIR gets its own copy of
# the entry in the build folder, so installs from one build side by side do not
# write one file.
#
# Set by the caller: TAMBREL_APP_ID, TAMBREL_ENTRY_TEMPLATE, TAMBREL_ENTRY_STAGING,
# TAMBREL_BINDIR and TAMBREL_DATADIR (GNUInstallDirs' relative or absolute folders).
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
string(MD5 copy "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(entry "${TAMBREL_ENTRY_STAGING}/${copy}/${TAMBREL_APP_ID}.desktop")
configure_file("${TAMBREL_ENTRY_TEMPLATE}" "${entry}" @ONLY)
file(INSTALL DESTINATION "${applications}" TYPE FILE FILES "${entry}")
