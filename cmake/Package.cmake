# The Debian package (scripts/package): cpack -G DEB in a Release build. The server and its
# configuration in /opt/orvalis, orvalis-cli and orvalis-archive-audit in /usr/bin, the database
# scripts (create, upgrade, restore) in /usr/share/orvalis, the documents in
# /usr/share/doc/orvalis-servidor.
set(_pkg ${PROJECT_SOURCE_DIR}/packaging/deb)
# Packing needs only what it installs, not the tests and benchmark.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
install(TARGETS OrvalisServidor DESTINATION opt/orvalis)
# The browser client, served from web/ beside the executable (scripts/build-webclient makes it).
install(DIRECTORY ${CMAKE_BINARY_DIR}/service/web DESTINATION opt/orvalis OPTIONAL)
install(FILES ${_pkg}/ServerConfig.ini DESTINATION opt/orvalis PERMISSIONS OWNER_READ OWNER_WRITE)
install(TARGETS orvalis-cli orvalis-archive-audit DESTINATION usr/bin)
# The service runs as orvalis and makes each new log in its folder: logrotate acts as that user
# too (it refuses a folder a group other than root may write without being told whom to be).
file(READ ${PROJECT_SOURCE_DIR}/deploy/logrotate/ServidorOrvalis _rule)
string(REPLACE "    weekly\n" "    su orvalis orvalis\n    weekly\n" _rule "${_rule}")
file(WRITE ${CMAKE_BINARY_DIR}/packaging/logrotate/ServidorOrvalis "${_rule}")
install(FILES ${CMAKE_BINARY_DIR}/packaging/logrotate/ServidorOrvalis DESTINATION etc/logrotate.d)
install(FILES ${PROJECT_SOURCE_DIR}/db/schema.sql ${PROJECT_SOURCE_DIR}/db/demo.sql
        DESTINATION usr/share/orvalis)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/db/create-database ${PROJECT_SOURCE_DIR}/scripts/restore
        DESTINATION usr/share/orvalis)
install(FILES ${PROJECT_SOURCE_DIR}/db/upgrade/auditoria.sql DESTINATION usr/share/orvalis/upgrade)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/operations.md
              ${PROJECT_SOURCE_DIR}/docs/protocol.md
        DESTINATION usr/share/doc/orvalis-servidor)

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE _arch
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvalis-servidor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Orvalis <orvalis@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "application server of the Orvalis laboratory system")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Serves the laboratory's Firebird database to the Orvalis \
desktop clients on TCP port 230,\nas the systemd service ServidorOrvalis, run by the user orvalis.")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${_arch})
set(CPACK_DEBIAN_FILE_NAME ${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}_${_arch}.deb)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
# Shared libraries from dpkg-shlibdeps; the embedded engine is loaded at run time, not linked.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# gbak (firebird3.0-utils) proves every backup by restoring it: without it no backup counts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, firebird3.0-server-core, firebird3.0-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "logrotate")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_pkg}/conffiles ${_pkg}/postinst ${_pkg}/prerm
                                       ${_pkg}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
