# The libraries the filter and its tools link, each as an imported target, so
# that a target names what it uses and gets its include path with it. The
# Printer Application's own (PAPPL, Avahi, qpdf) are found in app/ and in the
# top-level file, which decides whether the app is built.
find_path(CUPS_INCLUDE_DIR cups/raster.h REQUIRED)
find_library(CUPS_LIBRARY NAMES cups REQUIRED)
find_library(CUPSIMAGE_LIBRARY NAMES cupsimage REQUIRED)
mark_as_advanced(CUPS_INCLUDE_DIR CUPS_LIBRARY CUPSIMAGE_LIBRARY)

add_library(CUPS::cups UNKNOWN IMPORTED)
set_target_properties(CUPS::cups PROPERTIES
  IMPORTED_LOCATION "${CUPS_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${CUPS_INCLUDE_DIR}")
# libcupsimage holds the raster stream's reader and writer.
add_library(CUPS::cupsimage UNKNOWN IMPORTED)
set_target_properties(CUPS::cupsimage PROPERTIES
  IMPORTED_LOCATION "${CUPSIMAGE_LIBRARY}"
  INTERFACE_LINK_LIBRARIES CUPS::cups)

find_package(PNG REQUIRED)
find_package(TIFF REQUIRED)
find_package(JPEG REQUIRED)
find_package(Threads REQUIRED)
