# Run at install time, from the install rule of each program (suite_program): writes the
# program's desktop entry into <prefix>/share/applications (under DESTDIR when it is set),
# its Exec line naming the launcher by the absolute path it is installed at, so that a start
# from the menu does not depend on the launcher's folder being on PATH. The prefix is known
# only now (`cmake --install build --prefix ...`).
# Set before including: DESKTOP_TEMPLATE (the configured entry, with @LAUNCHER_PATH@ in its
# Exec line) and DESKTOP_LAUNCHER (the launcher's path under the prefix).
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(NOT IS_ABSOLUTE "${prefix}")
  cmake_path(ABSOLUTE_PATH prefix NORMALIZE)
endif()

# The Exec line's own rules: a path holding a reserved character goes in double quotes,
# inside which ", `, $ and \ take a backslash; as a string value each backslash is then
# written twice; and a literal % is %% everywhere.
set(LAUNCHER_PATH "${prefix}/${DESKTOP_LAUNCHER}")
if(LAUNCHER_PATH MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
  foreach(c "\\" "\"" "`" "$")
    string(REPLACE "${c}" "\\${c}" LAUNCHER_PATH "${LAUNCHER_PATH}")
  endforeach()
  string(REPLACE "\\" "\\\\" LAUNCHER_PATH "${LAUNCHER_PATH}")
  set(LAUNCHER_PATH "\"${LAUNCHER_PATH}\"")
endif()
string(REPLACE "%" "%%" LAUNCHER_PATH "${LAUNCHER_PATH}")

get_filename_component(entry "${DESKTOP_TEMPLATE}" NAME_WLE)
set(target "$ENV{DESTDIR}${prefix}/share/applications/${entry}")
message(STATUS "Installing: ${target}")
configure_file("${DESKTOP_TEMPLATE}" "${target}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
