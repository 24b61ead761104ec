# Installation layout and the Debian package (cpack -G DEB).
include(GNUInstallDirs)

set(BQ_PRODUCT bq-wuq-pc-check-form)

install(TARGETS ${BQ_PRODUCT} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

foreach(_icon IN ITEMS "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET _icon 0 _file)
  list(GET _icon 1 _size)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${_file}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}/apps
    RENAME ${BQ_PRODUCT}.png)
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/${BQ_PRODUCT}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# Administrators decide whether the check opens at login and whether kept
# reports are sent between logins: the package ships the autostart entry where
# no desktop reads it (for a link from /etc/xdg/autostart/) and the user timer
# not enabled. Both outside /usr/share/doc, which minimal images leave out, so
# that upgrades reach what the administrator turned on.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/${BQ_PRODUCT}-autostart.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/${BQ_PRODUCT})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/${BQ_PRODUCT}-send-pending.service
  ${PROJECT_SOURCE_DIR}/packaging/${BQ_PRODUCT}-send-pending.timer
  DESTINATION lib/systemd/user)

set(_manpage ${CMAKE_CURRENT_BINARY_DIR}/${BQ_PRODUCT}.1.gz)
add_custom_command(
  OUTPUT ${_manpage}
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/${BQ_PRODUCT}.1 > ${_manpage}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/${BQ_PRODUCT}.1
  VERBATIM)
add_custom_target(manpage ALL DEPENDS ${_manpage})
install(FILES ${_manpage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The package's version names the Debian release it was built on (its
# dependencies differ: WebKit2GTK 4.0 on 12, 4.1 and the t64 libraries on 13),
# so a package for one can never be taken for the other.
set(BQ_PACKAGE_VERSION ${PROJECT_VERSION})
set(BQ_DEBIAN_CODENAME unstable)
if(EXISTS /etc/os-release)
  file(STRINGS /etc/os-release _os_id REGEX "^ID=")
  file(STRINGS /etc/os-release _os_version REGEX "^VERSION_ID=")
  file(STRINGS /etc/os-release _os_codename REGEX "^VERSION_CODENAME=")
  string(REGEX REPLACE "^VERSION_ID=\"?([0-9]+)\"?$" "\\1" _os_version "${_os_version}")
  string(REGEX REPLACE "^VERSION_CODENAME=" "" _os_codename "${_os_codename}")
  if(_os_id STREQUAL "ID=debian" AND _os_version MATCHES "^[0-9]+$")
    set(BQ_PACKAGE_VERSION ${PROJECT_VERSION}+deb${_os_version})
    set(BQ_DEBIAN_CODENAME ${_os_codename})
  endif()
endif()

# A package built with any build-time setting other than the project's own
# is a site build: its version adds "+site<date and time>.<digest>", the UTC
# time of the build (SOURCE_DATE_EPOCH when set) and the start of a digest of
# the settings (short enough for lintian's limit on the file name). It sorts above the plain version and above every earlier site
# build, so installing a rebuilt package upgrades the machine instead of
# being taken for the version already there, and a repository can hold both.
set(_settings "BQ_DEFAULT_API_URL=${BQ_DEFAULT_API_URL}")
set(_site_build FALSE)
if(NOT BQ_DEFAULT_API_URL STREQUAL BQ_PROJECT_API_URL)
  set(_site_build TRUE)
endif()
# The built-in check period, where the build has one ("0": every start).
foreach(_name IN ITEMS BQ_DEFAULT_CHECK_EVERY BQ_CHECK_EVERY)
  if(DEFINED ${_name})
    list(APPEND _settings "${_name}=${${_name}}")
    if(NOT "${${_name}}" STREQUAL "0")
      set(_site_build TRUE)
    endif()
  endif()
endforeach()
if(_site_build)
  string(TIMESTAMP _built "%Y%m%d%H%M%S" UTC)
  string(SHA256 _digest "${_settings}")
  string(SUBSTRING "${_digest}" 0 6 _digest)
  string(APPEND BQ_PACKAGE_VERSION "+site${_built}.${_digest}")
endif()
message(STATUS "Package version: ${BQ_PACKAGE_VERSION}")

# Debian's policy files: the copyright statement and the changelog of the
# package, with the version above.
set(_docdir ${CMAKE_INSTALL_DATADIR}/doc/${BQ_PRODUCT})
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
  ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
set(_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${_changelog}
  COMMAND gzip -9n -c ${CMAKE_CURRENT_BINARY_DIR}/changelog > ${_changelog}
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${_changelog})
install(FILES ${_changelog} DESTINATION ${_docdir})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${_docdir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${BQ_PRODUCT})
set(CPACK_PACKAGE_VERSION ${BQ_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "BRUMEKO")
set(CPACK_PACKAGE_CONTACT "BRUMEKO Team <soporte@brumeko.es>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Aplicación de verificación de equipos BRUMEKO")
# CPack puts the summary first; the lines of the long description stay
# under 80 characters.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Opens a fullscreen form in which the person at the computer states\n"
  "whether the screen, keyboard, mouse, battery and other components work,\n"
  "and sends the report with the computer's identifier to the\n"
  "organisation's server.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The system's list of certificate authorities, which every https report is
# verified against: libcurl only recommends it, and an install without
# recommends would fail every https send. WebKit's sandbox for the web
# process: bubblewrap, and its D-Bus filter. The libraries come from shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates, bubblewrap, xdg-dbus-proxy")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/zumelda/bq-wuq-pc-check-form")
set(CPACK_STRIP_FILES ON)
include(CPack)
