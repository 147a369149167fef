# The packages, made by cpack in a build directory from what `cmake --install`
# lays out; version and name come from the project. On Linux the Debian
# package (`cpack -G DEB`): the programs and their manual pages. In the
# Windows build the zip (`cpack -G ZIP`), d88tools-VERSION-win64.zip: one
# folder of that name holding the programs, README.md, the licence where
# there is one, and the pages as text in doc/.
set(CPACK_PACKAGE_NAME d88tools)
set(CPACK_PACKAGE_VENDOR "d88tools developers")
set(CPACK_PACKAGE_CONTACT "d88tools developers <dev@d88tools.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "extract files from D88 floppy disk images and expand LZSS files")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Command-line tools for the contents of old floppy disks.\n"
  "d88fat and d88fat384 copy the root directory files, with their dates and\n"
  "times, out of every FAT12 disk of a D88 image; d88flat copies the files\n"
  "out of disks with a flat directory table. unlzss expands an LZSS file in\n"
  "place and keeps a backup; rv7d expands it into a new .DAT file.\n"
  "Their messages are Japanese, in Shift_JIS. lzss, in English, packs\n"
  "edited files back into the same LZSS format, unpacks and inspects them.")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-win64)
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "d88tools developers <dev@d88tools.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

include(CPack)
