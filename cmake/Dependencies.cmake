# wxWidgets through wx-config: the core links wxBase only, the GUI layer the GTK libraries.
find_program(WX_CONFIG wx-config REQUIRED)
function(rondel_wx_target name cxxflags_args libs_args)
  execute_process(COMMAND ${WX_CONFIG} --cxxflags ${cxxflags_args}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${WX_CONFIG} --libs ${libs_args}
                  OUTPUT_VARIABLE libs OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(libs UNIX_COMMAND "${libs}")
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set(defs "")
  set(incs "")
  set(opts "")
  foreach(f IN LISTS flags)
    if(f STREQUAL "-DwxUSE_GUI=0")
      # The core links the base libraries only; the define would leak into the GUI targets that
      # link the core.
    elseif(f MATCHES "^-D(.*)")
      list(APPEND defs "${CMAKE_MATCH_1}")
    elseif(f MATCHES "^-I(.*)")
      list(APPEND incs "${CMAKE_MATCH_1}")
    else()
      list(APPEND opts "${f}")
    endif()
  endforeach()
  set_target_properties(${name} PROPERTIES
    INTERFACE_COMPILE_DEFINITIONS "${defs}"
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${incs}"
    INTERFACE_INCLUDE_DIRECTORIES "${incs}"
    INTERFACE_COMPILE_OPTIONS "${opts}"
    INTERFACE_LINK_LIBRARIES "${libs}")
endfunction()

rondel_wx_target(wx::base "base" "base,xml")
if(NOT RONDEL_CORE_ONLY)
  rondel_wx_target(wx::gui "" "core,base,adv,aui,xml,qa")
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(RTMIDI REQUIRED IMPORTED_TARGET rtmidi)
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)
if(NOT RONDEL_CORE_ONLY)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0 x11)
endif()
find_package(Threads REQUIRED)
# Ableton Link (Debian's ableton-link-dev): header-only, with asio.
find_package(AbletonLink REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)
if(NOT RONDEL_SANITIZE AND NOT RONDEL_CORE_ONLY)
  find_package(benchmark REQUIRED)
endif()
