# Read at install time: the paths of the prefix being installed to, so that a
# tree installed anywhere (a package, /usr/local, a test folder) points at its
# own files. A /usr install keeps its configuration in /etc, as Debian does.
string(REGEX REPLACE "(.)/+$" "\\1" QZ_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(QZ_BIN_DIR "${QZ_PREFIX}/bin")
set(QZ_GAMES_DIR "${QZ_PREFIX}/games")
if(QZ_PREFIX STREQUAL "/usr")
  set(QZ_SYSCONF_DIR "/etc")
else()
  set(QZ_SYSCONF_DIR "${QZ_PREFIX}/etc")
endif()

# Fills the install-time paths of `template` and installs it as `name`.
function(qz_install_configured template name destination)
  set(staged "${QZ_STAGE_DIR}/${name}")
  configure_file("${template}" "${staged}" @ONLY)
  file(INSTALL "${staged}" DESTINATION "${destination}")
endfunction()
