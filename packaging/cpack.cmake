# The Debian package: the programs and their manual pages, built by
# `cpack -G DEB` in a build directory. Version and name come from the project.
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
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "d88tools developers <dev@d88tools.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

include(CPack)
