# One static library per folder of src/, linking only the folders below it
# (docs/ARCHITECTURE.md). Each library's include root holds its own folder alone, a link
# layers/<folder>/<folder> -> src/<folder> in the build tree, so `#include "ui/x.h"` from a folder
# below ui/ finds no file and fails to compile.
#
#   vannor_layer(<folder> [DEPENDS <targets...>]
#                [LINUX <files...>] [MACOS <files...>] [WINDOWS <files...>])
#
# Every .cpp and .h of the folder is compiled but the platform files, which are named for the
# systems they are built on: `_linux`, `_macos`, `_windows`, or two of them in that order
# (`_linux_macos`, `_macos_windows`) for a file both share. Each is listed under each of its
# systems here; configuring fails for one that is not listed or is listed for a system its name
# does not give. `_linux` stands for every system that is neither Windows nor macOS.
set(VANNOR_PLATFORM_SUFFIX "_(linux|macos|windows)(_(linux|macos|windows))?\\.cpp$")
if(WIN32)
  set(VANNOR_SYSTEM WINDOWS)
elseif(APPLE)
  set(VANNOR_SYSTEM MACOS)
else()
  set(VANNOR_SYSTEM LINUX)
endif()

function(vannor_layer folder)
  cmake_parse_arguments(L "" "" "DEPENDS;LINUX;MACOS;WINDOWS" ${ARGN})
  set(dir ${CMAKE_SOURCE_DIR}/src/${folder})
  set(target vannor_${folder})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  list(FILTER sources EXCLUDE REGEX "/src/app/main\\.cpp$")
  set(platform_files ${sources})
  list(FILTER platform_files INCLUDE REGEX "${VANNOR_PLATFORM_SUFFIX}")
  list(FILTER sources EXCLUDE REGEX "${VANNOR_PLATFORM_SUFFIX}")

  foreach(path ${platform_files})
    get_filename_component(name ${path} NAME)
    if(NOT name IN_LIST L_LINUX AND NOT name IN_LIST L_MACOS AND NOT name IN_LIST L_WINDOWS)
      message(FATAL_ERROR "src/${folder}/${name} is a platform file that src/${folder}/CMakeLists.txt "
                          "lists for no system")
    endif()
  endforeach()
  foreach(system LINUX MACOS WINDOWS)
    string(TOLOWER ${system} word)
    foreach(name ${L_${system}})
      if(NOT EXISTS ${dir}/${name})
        message(FATAL_ERROR "src/${folder}/CMakeLists.txt lists ${name}, which is not in src/${folder}")
      endif()
      string(REGEX MATCH "${VANNOR_PLATFORM_SUFFIX}" suffix "${name}")
      if(NOT suffix MATCHES "_${word}[_.]")
        message(FATAL_ERROR "src/${folder}/${name} is listed for ${word}, which its name does not give")
      endif()
    endforeach()
  endforeach()
  foreach(name ${L_${VANNOR_SYSTEM}})
    list(APPEND sources ${dir}/${name})
  endforeach()

  add_library(${target} STATIC ${sources})
  set(root ${CMAKE_BINARY_DIR}/layers/${folder})
  set(link_to "")
  if(IS_SYMLINK ${root}/${folder})
    file(READ_SYMLINK ${root}/${folder} link_to)
  endif()
  if(NOT link_to STREQUAL dir)
    file(REMOVE ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${dir} ${root}/${folder} RESULT linked SYMBOLIC)
    if(NOT linked EQUAL 0)
      # Without links (Windows without the right to make them) the layers are not checked.
      message(WARNING "no link ${root}/${folder} (${linked}): src/ is the include root, so an "
                      "include upwards is not caught")
      set(root ${CMAKE_SOURCE_DIR}/src)
    endif()
  endif()
  target_include_directories(${target} PUBLIC ${root})
  target_link_libraries(${target} PUBLIC ${L_DEPENDS})
  if(ALSA_FOUND)
    target_compile_definitions(${target} PRIVATE VANNOR_HAVE_ALSA)
  endif()
  if(XCB_FOUND)
    target_compile_definitions(${target} PRIVATE VANNOR_HAVE_XCB)
  endif()
  vannor_warnings(${target})
endfunction()
