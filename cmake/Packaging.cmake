# The Debian package: `cpack -G DEB` in a build folder makes quorvanta-server_<version>_<arch>.deb
# from what `cmake --install` puts in place, with its library dependencies found by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME quorvanta-server)
set(CPACK_PACKAGE_VENDOR Quorvanta)
set(CPACK_PACKAGE_CONTACT "Quorvanta <support@quorvanta.com>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "File-delivery server for clients' job uploads")
set(CPACK_PACKAGE_DESCRIPTION "Receives jobs from clients' sender programs as zip archives uploaded
over TLS, checks them against the client list, resumes interrupted uploads,
unpacks each finished archive into a job folder (keeping Mac resource forks
and file types in AppleDouble sidecars) and reports the job to the central
web service. The operator watches and acts in one window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Folders the package creates are rwxr-xr-x whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QV_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads the SVG renderer for the icon as a plug-in, which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS libqt6svg6)

include(CPack)
