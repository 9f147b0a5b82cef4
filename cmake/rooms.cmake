# The rooms of the source tree are libraries, and a room's headers can be
# included only by a target that links its library: the project's top
# directory is no include directory. Each room's library puts on its users'
# include path a directory of its own in the build tree that holds a single
# link, named after the room, to the room's sources; "#include \"filter/x.h\""
# from a room that does not link vk208_filter then finds no such file. Which
# room links which is tests/layering_test.cpp's map, held by the build.

# vk208_room(<target> <room> <directory> [INTERFACE]): <target>'s users (and
# the target itself) may include "<room>/..." from <directory>. A room with a
# slash in its name ("app/resources") is one subdirectory of another room.
function(vk208_room target room directory)
  set(scope PUBLIC)
  if(ARGN STREQUAL "INTERFACE")
    set(scope INTERFACE)
  endif()
  string(REPLACE "/" "-" key "${room}")
  set(include_dir ${PROJECT_BINARY_DIR}/include/${key})
  get_filename_component(parent ${include_dir}/${room} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${directory} ${include_dir}/${room} SYMBOLIC)
  target_include_directories(${target} ${scope} ${include_dir})
endfunction()

# PPD files are how a CUPS driver is configured; libcups marks their API
# deprecated in favour of IPP destinations, which a filter cannot use. A
# target whose sources call it, or include base/cups_handles.h (which closes
# a PPD), names this for itself: its users are not exempted by it.
function(vk208_uses_ppd_api target)
  target_compile_options(${target} PRIVATE -Wno-deprecated-declarations)
endfunction()
