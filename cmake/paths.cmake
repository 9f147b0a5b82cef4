# Where `cmake --install` puts each file, decided before any target is
# defined: the installed vk208-replay and vk208-printer-app have the paths of
# the installed filter, PPD and sandbox runner compiled in, so tools/ and
# app/ read the VK208_INSTALLED_* variables set here. The rules that put the
# files there are in cmake/install.cmake.
#
# The filter goes where this machine's CUPS runs filters from
# (`cups-config --serverbin`/filter), the PPD where cups-driverd finds models
# for `lpinfo -m` (/usr/share/ppd on Debian). Both are kept relative to the
# install prefix, which defaults to /usr here: a plain `cmake --install build`
# installs into the running CUPS, and `cmake --install build --prefix /tmp/x`
# into a scratch tree of the same shape.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/usr" CACHE PATH "Install prefix; /usr is where Debian's CUPS looks" FORCE)
endif()
include(GNUInstallDirs)

find_program(VK208_CUPS_CONFIG cups-config)
set(vk208_serverbin "/usr/lib/cups")
if(VK208_CUPS_CONFIG)
  execute_process(COMMAND ${VK208_CUPS_CONFIG} --serverbin
                  OUTPUT_VARIABLE vk208_serverbin OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE vk208_result)
  if(NOT vk208_result EQUAL 0 OR vk208_serverbin STREQUAL "")
    set(vk208_serverbin "/usr/lib/cups")
  endif()
endif()
# /usr/lib/cups becomes lib/cups under the prefix; a server bin outside /usr
# stays absolute (and then ignores --prefix, as CUPS would not look elsewhere).
string(REGEX REPLACE "^/usr/" "" vk208_filter_default "${vk208_serverbin}/filter")
set(VK208_FILTER_DIR "${vk208_filter_default}" CACHE STRING
    "Where the filter is installed, relative to the install prefix (from cups-config --serverbin)")
set(VK208_PPD_DIR "share/ppd/vk208" CACHE STRING
    "Where the PPD is installed, relative to the install prefix (cups-driverd scans <prefix>/share/ppd)")
set(VK208_HELPER_DIR "${CMAKE_INSTALL_LIBEXECDIR}/vk208" CACHE STRING
    "Where vk208-replay's sandbox runner is installed, relative to the install prefix")
set(VK208_SYSTEMD_DIR "/lib/systemd/system" CACHE STRING "Where the systemd unit is installed")

# The installed programs look for these full paths: those of the configured
# prefix, so that a later `--prefix` at install time moves the files but not
# what the programs look for. Build-tree programs keep pointing into the build.
foreach(dir IN ITEMS FILTER HELPER PPD)
  if(IS_ABSOLUTE "${VK208_${dir}_DIR}")
    set(vk208_full_${dir} "${VK208_${dir}_DIR}")
  else()
    set(vk208_full_${dir} "${CMAKE_INSTALL_PREFIX}/${VK208_${dir}_DIR}")
  endif()
endforeach()
set(VK208_INSTALLED_FILTER "${vk208_full_FILTER}/rastertovk208")
set(VK208_INSTALLED_PPD "${vk208_full_PPD}/vk208.ppd")
set(VK208_INSTALLED_SANDBOX "${vk208_full_HELPER}/sandbox.sh")
# The Printer Application runs this machine's CUPS filters for PDF: they are
# where CUPS has them, whatever our prefix.
set(VK208_CUPS_FILTER_DIR "${vk208_serverbin}/filter")
