# Install rules and the Debian package.
#
#   cmake --install BUILD [--prefix DIR]
#   (cd BUILD && cpack -G DEB)           # or scripts/package.sh
#
# bin/                 quirax, vestril, newscheck: the programs a person runs
# libexec/NAME/        what only the board starts: vestril-pg (the PG program)
#                      and quirax-batch (run by the board after each export),
#                      with links to the server and the reader, which both
#                      look for beside themselves, so an install under any
#                      prefix or root finds its own programs
# share/man/man1/      the manual pages (man/CMakeLists.txt)
# /etc/logrotate.d/    the rotation of the batch job's log (etc/logrotate.d/
#                      under any other prefix), a conffile of the package
# share/doc/NAME/      README and the pages of doc/ (compressed), copyright,
#                      changelog, and in examples/ a sample store (settings,
#                      deny list, help text, an incoming NEWS.NEW), the
#                      lines for the board's forward.sys and a partner block
#                      for a newspaper across boards
# cmake/package-files.txt lists every one of these files; the install test
# and scripts/package.sh check an install against it.
include(GNUInstallDirs)
set(NEWS_BOARD_LIBEXEC ${CMAKE_INSTALL_LIBEXECDIR}/${PROJECT_NAME})

install(TARGETS quirax RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(program vestril newscheck)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(TARGET vestril-pg)
  install(TARGETS vestril-pg RUNTIME DESTINATION ${NEWS_BOARD_LIBEXEC})
endif()
install(PROGRAMS ${CMAKE_BINARY_DIR}/quirax-batch DESTINATION ${NEWS_BOARD_LIBEXEC})
# The batch job's log, rotated by logrotate: in /etc for a /usr install (the
# package), beside the prefix otherwise (a --prefix install stays in it).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(NEWS_LOGROTATE_DIR /etc/logrotate.d)
else()
  set(NEWS_LOGROTATE_DIR ${CMAKE_INSTALL_SYSCONFDIR}/logrotate.d)
endif()
install(FILES ${CMAKE_BINARY_DIR}/board/korvun-news DESTINATION ${NEWS_LOGROTATE_DIR})

# Relative links, as Debian wants them inside /usr.
file(RELATIVE_PATH NEWS_LIBEXEC_TO_BIN /${NEWS_BOARD_LIBEXEC} /${CMAKE_INSTALL_BINDIR})
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package/links)
foreach(program quirax vestril)
  if(TARGET ${program})
    file(CREATE_LINK ${NEWS_LIBEXEC_TO_BIN}/${program} ${CMAKE_BINARY_DIR}/package/links/${program}
         SYMBOLIC)
    install(FILES ${CMAKE_BINARY_DIR}/package/links/${program} DESTINATION ${NEWS_BOARD_LIBEXEC})
  endif()
endforeach()

# The sample store's operator files and an incoming file in the board's
# layout; each one is installed when it is there.
set(NEWS_SAMPLE_STORE ${CMAKE_SOURCE_DIR}/examples/drive/FBB/KORVUN)
foreach(sample NEWS.CFG CallSign.NOT QUIRAX.HLP NEWS.NEW)
  install(FILES ${NEWS_SAMPLE_STORE}/${sample} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
          OPTIONAL)
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/board/forward.sys ${CMAKE_SOURCE_DIR}/examples/forward-partner.sys
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The documents, compressed as Debian wants them (zless reads them).
file(GLOB NEWS_DOC_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/doc/*.md)
set(NEWS_DOCS_GZ)
foreach(page ${CMAKE_SOURCE_DIR}/README.md ${NEWS_DOC_PAGES})
  get_filename_component(name ${page} NAME)
  set(gz ${CMAKE_BINARY_DIR}/package/${name}.gz)
  add_custom_command(OUTPUT ${gz} COMMAND gzip -9nc ${page} > ${gz} DEPENDS ${page} VERBATIM)
  list(APPEND NEWS_DOCS_GZ ${gz})
endforeach()
add_custom_target(news_docs ALL DEPENDS ${NEWS_DOCS_GZ})
install(FILES ${NEWS_DOCS_GZ} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Debian wants a copyright file and a compressed changelog in the doc
# directory.
set(NEWS_CHANGELOG ${CMAKE_BINARY_DIR}/package/changelog.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
file(WRITE ${CMAKE_BINARY_DIR}/package/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: ${PROJECT_NAME}\n\n"
     "Files: *\n"
     "Copyright: 2026 the ${PROJECT_NAME} authors\n"
     "License: other\n"
     " The terms of use are those of the ${PROJECT_NAME} repository.\n")
file(WRITE ${CMAKE_BINARY_DIR}/package/changelog
     "${PROJECT_NAME} (${PROJECT_VERSION}) unstable; urgency=low\n\n"
     "  * The newspaper of the board: server, reader, store checker, the\n"
     "    board's PG program and batch script, manual pages.\n\n"
     " -- Korvun news maintainers <news@korvun.example>  Tue, 22 Dec 2026 00:00:00 +0000\n")
add_custom_command(OUTPUT ${NEWS_CHANGELOG}
                   COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/package/changelog > ${NEWS_CHANGELOG}
                   DEPENDS ${CMAKE_BINARY_DIR}/package/changelog VERBATIM)
add_custom_target(news_changelog ALL DEPENDS ${NEWS_CHANGELOG})
install(FILES ${CMAKE_BINARY_DIR}/package/copyright ${NEWS_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package: cpack -G DEB in the build directory. Build it from a
# Release build configured with -DCMAKE_INSTALL_PREFIX=/usr (as
# scripts/package.sh does), so the programs' fallback paths are /usr/bin
# and the forward.sys lines name /usr/libexec.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "newspaper for the FBB packet-radio bulletin board")
# CPack puts the summary in front of this as the first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The board's users send articles as messages to NEWS, and the news server\n\
quirax files them into a newspaper of limited size or a waiting list; the\n\
reader vestril lists, shows and deletes them. A PG program lets the board's\n\
users read the newspaper from their session, and a small script runs the\n\
server's batch job after each export of the board.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Korvun news maintainers <news@korvun.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS fbb)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The logrotate rule is the sysop's to change: a conffile.
file(WRITE ${CMAKE_BINARY_DIR}/package/conffiles "/etc/logrotate.d/korvun-news\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/package/conffiles)
include(CPack)
