# Installs the build BUILD_DIR under PREFIX and checks that every file is in its standard place:
# the program (which then answers --version with VERSION), the desktop entry (valid for the
# freedesktop tools), the scalable icon, the 48 x 48 icon, the manual page, the README and the licence.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

foreach(path bin/rondel share/applications/rondel.desktop share/icons/hicolor/scalable/apps/rondel.svg
             share/icons/hicolor/48x48/apps/rondel.png share/man/man1/rondel.1 share/doc/rondel/README.md
             share/doc/rondel/LICENSE)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

execute_process(COMMAND "${PREFIX}/bin/rondel" --version OUTPUT_VARIABLE version RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT version STREQUAL "Rondel ${VERSION}\n")
  message(FATAL_ERROR "the installed program answers --version with \"${version}\" (status ${result})")
endif()

execute_process(COMMAND desktop-file-validate "${PREFIX}/share/applications/rondel.desktop"
                RESULT_VARIABLE result OUTPUT_VARIABLE complaints ERROR_VARIABLE complaints)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the installed desktop entry is not valid: ${complaints}")
endif()

# The PNG header's width and height, 48 each.
file(READ "${PREFIX}/share/icons/hicolor/48x48/apps/rondel.png" size HEX OFFSET 16 LIMIT 8)
if(NOT size STREQUAL "0000003000000030")
  message(FATAL_ERROR "the 48 x 48 icon is not 48 x 48 (header ${size})")
endif()

file(READ "${PREFIX}/share/man/man1/rondel.1" manual)
foreach(option --midi --jack-server --settings --loops)
  string(REPLACE "-" "\\-" escaped "${option}")
  string(FIND "${manual}" "${escaped}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the manual page does not describe ${option}")
  endif()
endforeach()
