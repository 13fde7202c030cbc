# Run by `cmake --install` and by CPack (install(SCRIPT)): puts the hub's unit and the two files its service reads in
# place. Where they go is decided here, from the prefix of this install, and not when the build is configured, because
# CPack installs with its own prefix (/usr) whatever prefix the build was configured with. The system's prefix puts
# them where Debian 12 has them (/etc, and /lib/systemd/system, where its systemd looks for packaged units); any other
# prefix keeps them under that prefix, so that an install into a user's folder stays in that folder.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(sysconfdir /etc)
    set(unitdir /lib/systemd/system)
else()
    set(sysconfdir ${CMAKE_INSTALL_PREFIX}/etc)
    set(unitdir ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
endif()
file(INSTALL ${CMAKE_CURRENT_LIST_DIR}/ostrel-hub.service DESTINATION ${unitdir})
file(INSTALL ${CMAKE_CURRENT_LIST_DIR}/hub.conf DESTINATION ${sysconfdir}/ostrel)
file(INSTALL ${CMAKE_CURRENT_LIST_DIR}/ostrel-hub.default DESTINATION ${sysconfdir}/default RENAME ostrel-hub)
