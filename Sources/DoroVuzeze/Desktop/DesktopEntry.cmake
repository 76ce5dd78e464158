# Install step: writes the desktop entry with the installed program's path, the prefix given to
# `cmake --install` (DESTDIR stays outside the path the entry names).
#   DOROVUZEZE_PROGRAM  the program's installed path
#   DOROVUZEZE_ENTRY    the entry's installed path
#   DOROVUZEZE_TEMPLATE the entry's template

# The Exec value of a program without arguments: quoted when it holds anything beyond plain path
# characters, "%" doubled, then the format's string escape of "\". GLib looks for the program by
# its unexpanded name, so a program whose path holds "%" is started through env (as the autostart
# entry is).
set(exec "${DOROVUZEZE_PROGRAM}")
string(REPLACE "%" "%%" exec "${exec}")
if(NOT DOROVUZEZE_PROGRAM MATCHES "^[A-Za-z0-9/._+-]+$")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
if(DOROVUZEZE_PROGRAM MATCHES "%")
  set(exec "env ${exec}")
endif()
string(REPLACE "\\" "\\\\" exec "${exec}")
set(DOROVUZEZE_EXEC "${exec}")

set(target "$ENV{DESTDIR}${DOROVUZEZE_ENTRY}")
message(STATUS "Installing: ${target}")
configure_file("${DOROVUZEZE_TEMPLATE}" "${target}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${DOROVUZEZE_ENTRY}")
