# Installs the build into a fresh prefix and checks what a user of the package gets.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}${err}")
endif()

set(problems "")
# The runner lives where the packer copies it from; bin/vesperplay is a link to it.
foreach(program lib/vesperplay/vesperplay bin/vesperplay-pack bin/vesperplay-shot)
  if(NOT EXISTS ${PREFIX}/${program} OR IS_DIRECTORY ${PREFIX}/${program})
    string(APPEND problems "${program} missing\n")
  else()
    file(GET_RUNTIME_DEPENDENCIES EXECUTABLES ${PREFIX}/${program}
         UNRESOLVED_DEPENDENCIES_VAR unresolved)
    if(unresolved)
      string(APPEND problems "${program} needs libraries that cannot be found: ${unresolved}\n")
    endif()
  endif()
endforeach()
file(READ_SYMLINK ${PREFIX}/bin/vesperplay link)
if(NOT IS_SYMLINK ${PREFIX}/bin/vesperplay OR NOT link STREQUAL "../lib/vesperplay/vesperplay")
  string(APPEND problems "bin/vesperplay is not a link to ../lib/vesperplay/vesperplay\n")
endif()
# The packer finds the installed runner by itself.
file(MAKE_DIRECTORY ${PREFIX}/check)
execute_process(COMMAND ${PREFIX}/bin/vesperplay-pack build ${EXAMPLE} -o ${PREFIX}/check/Found.app
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "runner ${PREFIX}/lib/vesperplay/vesperplay")
  string(APPEND problems "the installed packer does not find the installed runner: ${out}${err}\n")
endif()
# Desktop integration: the entry, the MIME type of compositions and the icon in every size.
foreach(file share/applications/vesperplay.desktop share/mime/packages/vesperplay.xml
             share/icons/hicolor/scalable/apps/vesperplay.svg share/icons/hicolor/48x48/apps/vesperplay.png
             share/icons/hicolor/256x256/apps/vesperplay.png share/pkgconfig/vesperplay-plugin.pc)
  if(NOT EXISTS ${PREFIX}/${file})
    string(APPEND problems "${file} missing\n")
  endif()
endforeach()

# The manual pages and the plug-in header come from docs/; a build that leaves that folder out has
# only the programs to check.
if(NOT EXISTS ${BUILD_DIR}/docs/cmake_install.cmake)
  message(WARNING "docs/ is not part of this build: manual pages and the plug-in header not checked")
  if(problems)
    message(FATAL_ERROR "install tree under ${PREFIX}:\n${problems}")
  endif()
  return()
endif()

# Each page we ship is installed, and nothing else is.
file(GLOB shipped RELATIVE ${MAN_SOURCES} ${MAN_SOURCES}/*.1)
file(GLOB installed RELATIVE ${PREFIX}/share/man/man1 ${PREFIX}/share/man/man1/*)
list(SORT shipped)
list(SORT installed)
if(NOT shipped STREQUAL installed OR NOT "vesperplay.1" IN_LIST installed)
  string(APPEND problems "man pages: shipped '${shipped}', installed '${installed}'\n")
endif()

# The plug-in header stands alone: a plug-in author's C file compiles against the installed copy.
set(header ${PREFIX}/include/vesperplay/vesperplay_plugin.h)
if(NOT EXISTS ${header})
  string(APPEND problems "include/vesperplay/vesperplay_plugin.h missing\n")
else()
  file(WRITE ${PREFIX}/plugin_check.c "#include <vesperplay/vesperplay_plugin.h>\nint main(void) { return VP_PLUGIN_API_VERSION > 0 ? 0 : 1; }\n")
  # Through its pkg-config file, as a plug-in author builds.
  set(ENV{PKG_CONFIG_PATH} "${PREFIX}/share/pkgconfig")
  execute_process(COMMAND pkg-config --define-prefix --cflags vesperplay-plugin
                  RESULT_VARIABLE rc OUTPUT_VARIABLE cflags ERROR_VARIABLE err)
  string(STRIP "${cflags}" cflags)
  if(NOT rc EQUAL 0 OR NOT cflags STREQUAL "-I${PREFIX}/include")
    string(APPEND problems "pkg-config vesperplay-plugin gives '${cflags}' ${err}\n")
  endif()
  execute_process(COMMAND ${CC} -std=c99 -Wall -Werror -fsyntax-only ${cflags} ${PREFIX}/plugin_check.c
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(APPEND problems "the installed plug-in header does not compile on its own:\n${err}\n")
  endif()
endif()

if(problems)
  message(FATAL_ERROR "install tree under ${PREFIX}:\n${problems}")
endif()
message(STATUS "install tree under ${PREFIX} is complete")
