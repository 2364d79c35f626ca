# Install rules (file-system hierarchy): the programs, the scanner tools in a private libexec folder, the desktop
# entry, the icons, the AppStream metainfo and the manual pages. `cmake --install build --prefix /usr` lays out
# exactly what the Debian package holds; the test fixtures and demo scanners are never installed.
include(GNUInstallDirs)

set(KARTELLO_APP_ID ${KARTELLO_FACT_identifier})
set(packaging_dir ${CMAKE_CURRENT_LIST_DIR})
set(packaging_out ${CMAKE_BINARY_DIR}/packaging)
# The release date: the time given by SOURCE_DATE_EPOCH (the packaging script sets it from the last commit), else
# the time of configuring.
string(TIMESTAMP KARTELLO_RELEASE_DATE "%Y-%m-%d" UTC)

install(TARGETS kartello kartello-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The host looks for its tools beside itself first, then in ../libexec/kartello relative to itself.
install(TARGETS scanlist scanline RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/kartello)
# Run as root by the privilege prompt during an update: owned by root, never beside a user-writable program.
install(TARGETS kartello-update-install RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/kartello)

install(FILES ${packaging_dir}/${KARTELLO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${packaging_dir}/${KARTELLO_APP_ID}.metainfo.xml.in ${packaging_out}/${KARTELLO_APP_ID}.metainfo.xml
               @ONLY)
install(FILES ${packaging_out}/${KARTELLO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Manual pages, compressed as the system keeps them.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(man_pages "")
foreach(page kartello.1 kartello-cli.1)
  configure_file(${packaging_dir}/${page} ${packaging_out}/${page} @ONLY)
  add_custom_command(OUTPUT ${packaging_out}/${page}.gz
                     COMMAND ${GZIP_PROGRAM} -9 -n -c ${packaging_out}/${page} > ${packaging_out}/${page}.gz
                     DEPENDS ${packaging_out}/${page} VERBATIM)
  list(APPEND man_pages ${packaging_out}/${page}.gz)
endforeach()
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The application icon of the interface, as SVG and drawn at the usual hicolor sizes.
set(icon_svg ${CMAKE_SOURCE_DIR}/ui/assets/vendaro.svg)
find_program(RSVG_CONVERT rsvg-convert)
set(icon_files "")
if(RSVG_CONVERT)
  foreach(size 16 24 32 48 64 128 256 512)
    set(png ${packaging_out}/icons/${size}x${size}/${KARTELLO_APP_ID}.png)
    add_custom_command(OUTPUT ${png}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_out}/icons/${size}x${size}
                       COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${icon_svg}
                       DEPENDS ${icon_svg} VERBATIM)
    list(APPEND icon_files ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
else()
  message(WARNING "rsvg-convert (librsvg2-bin) is missing: the installed tree gets the scalable icon only")
endif()
install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${KARTELLO_APP_ID}.svg)
add_custom_target(kartello_install_data ALL DEPENDS ${man_pages} ${icon_files})
