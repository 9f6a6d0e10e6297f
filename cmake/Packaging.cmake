# The Debian package (scripts/package): the programs, their pictures and sound, the menu entry
# and the README. `cpack` in a configured build tree writes telvara_<version>_<arch>.deb.

set(TELVARA_PACKAGE_MAINTAINER "Telvara <telvara@localhost>" CACHE STRING
    "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME telvara)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Telvara - Painel de Controle for TCP I/O modules")
set(CPACK_PACKAGE_DESCRIPTION
    "Desktop control panel for a small network of TCP I/O modules (VOLK-Lira, -Orla, -Sela,
-Tove, -Unda and -Vica): shows every point in a grid, switches and pulses outputs, raises analog
alarms, totals the ON time of inputs, keeps event and totalizer logs and forwards the point table
to a supervisory program. Includes the module simulator telvara-modsim, the supervisory receiver
telvara-superv-listen, telvara-screenshots and telvara-senha.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TELVARA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beyond the libraries: the grid is drawn in "Arial", whose metrics Liberation Sans 2 has, and
# the splash in "Verdana", which fontconfig maps to DejaVu Sans.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2, fonts-dejavu-core")

# The systemd user unit and the autostart entry: installed, not enabled.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/telvara-panel.service DESTINATION lib/systemd/user)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/telvara-panel-autostart.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/telvara/autostart RENAME telvara-panel.desktop)

include(CPack)
