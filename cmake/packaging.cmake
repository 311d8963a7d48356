# The Debian package: the binary, the systemd unit, example configuration files
# and documentation. The configuration files in /etc/tavix-gateway/velmora are
# the operator's: the package never ships or replaces them, so upgrades keep them.
include(GNUInstallDirs)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/velmora-feeding-interface.service
        DESTINATION lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/etc/velmora-interface-config.yaml ${CMAKE_SOURCE_DIR}/etc/velmora-bindings.yaml
        DESTINATION share/doc/velmora-feeding-interface/examples OPTIONAL)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/velmora-feeding-interface)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION share/doc/velmora-feeding-interface/docs OPTIONAL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora-feeding-interface)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Tavix gateway team <gateway@tavix.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "OPC UA to MQTT gateway for the Velmora feeding control system")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst ${CMAKE_SOURCE_DIR}/packaging/debian/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
