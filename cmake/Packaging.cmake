# The Debian package (scripts/package): the programs, their pictures and sound, the menu entry,
# icons and AppStream metadata, the user's README, the manual pages, the systemd user unit and
# the autostart entry. `cpack` in a configured build tree writes telvara_<version>_<arch>.deb.

set(TELVARA_MAINTAINER "Equipe Telvara <equipe@telvara.com.br>" CACHE STRING
    "Maintainer field of the Debian package")
set(_pkg ${PROJECT_SOURCE_DIR}/packaging)

# Debian wants its documents compressed without a time stamp, so that two builds give one file.
find_program(TELVARA_GZIP gzip REQUIRED)
set(_gz_files)
function(telvara_gzip source output)
    add_custom_command(OUTPUT ${output}
        COMMAND ${TELVARA_GZIP} -9 -n -c ${source} > ${output}
        DEPENDS ${source} VERBATIM)
    set(_gz_files ${_gz_files} ${output} PARENT_SCOPE)
endfunction()
set(_programs telvara-panel telvara-config telvara-senha telvara-modsim telvara-superv-listen
    telvara-screenshots)
foreach(program ${_programs})
    telvara_gzip(${_pkg}/man/${program}.1 ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1.gz)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
telvara_gzip(${_pkg}/changelog ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/man ${CMAKE_CURRENT_BINARY_DIR}/doc)
add_custom_target(telvara_package_docs ALL DEPENDS ${_gz_files})

install(FILES ${_pkg}/README.md ${_pkg}/copyright ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${_pkg}/br.com.telvara.painel.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# Installed, not enabled: the README says how to turn either on for a workstation.
install(FILES ${_pkg}/telvara-panel.service DESTINATION lib/systemd/user)
install(FILES ${_pkg}/telvara-panel-autostart.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/telvara/autostart RENAME telvara-panel.desktop)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME telvara)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TELVARA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control panel for networked TCP I/O modules")
# Lines within 80 columns, as Debian reads them.
set(CPACK_PACKAGE_DESCRIPTION
    "Desktop control panel for a small network of TCP I/O modules (VOLK-Lira,
-Orla, -Sela, -Tove, -Unda and -Vica): shows every point in a grid, switches
and pulses outputs, raises analog alarms, totals the ON time of inputs, keeps
event and totalizer logs and forwards the point table to a supervisory
program. One panel runs per data folder; a systemd user unit and an autostart
entry are included, not enabled.
.
Also included: telvara-config (set-up without the window), the module
simulator telvara-modsim, the supervisory receiver telvara-superv-listen,
telvara-screenshots and telvara-senha.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TELVARA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://telvara.com.br/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beyond the libraries: the grid is drawn in "Arial", whose metrics Liberation Sans 2 has, and
# the splash in "Verdana", which fontconfig maps to DejaVu Sans.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2, fonts-dejavu-core")

include(CPack)
