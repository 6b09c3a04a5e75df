# The Debian package: `cpack -G DEB` in a build tree (scripts/package.sh uses the "package" preset).
# Dependencies come from dpkg-shlibdeps; the binaries are stripped and their debug symbols go to a -dbgsym package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessory)
set(CPACK_PACKAGE_VENDOR Olvane)
set(CPACK_PACKAGE_CONTACT "Olvane <packages@olvane.ltd>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Not stripped at install: the debug-info step moves the symbols into the -dbgsym package and strips the binaries.
set(CPACK_STRIP_FILES OFF)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "text from your phone, typed at the cursor")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# The X11 and Wayland platform plugins are loaded at run time, so dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-wayland")
# The windows' texts are Chinese.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
# The synopsis comes from the summary above; Debian wants the lines of the description within 80 columns.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[Tessory is the desktop half of a phone keyboard and dictation app. The phone
pairs by scanning a QR code; from then on, what is typed or dictated on the
phone is typed at the cursor of the focused window (X11, or Wayland on
wlroots, GNOME and KDE desktops), pasted, or left on the clipboard. Texts
arrive over the local network (TCP port 8888) or through a relay, and each is
delivered at most once.
.
The package also holds tessory-phone, a phone simulator for trying Tessory
without a phone, and tessory-relay, a relay server.]=])
# The ufw profile lives in /etc: the administrator's to change, and kept on upgrades.
file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "/etc/ufw/applications.d/tessory\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles)

include(CPack)
