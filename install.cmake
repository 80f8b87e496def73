# Install rules: the filter into CUPS's filter folder, the backend into its
# backend folder, the PPD into its model folder. The folders are the
# scheduler's own, from cups-config; ZR7_CUPS_SERVERBIN and ZR7_CUPS_DATADIR
# override them, and DESTDIR puts the whole tree elsewhere (a private
# scheduler's ServerBin, a package root).
find_program(CUPS_CONFIG cups-config)
set(zr7_serverbin /usr/lib/cups)
set(zr7_datadir /usr/share/cups)
if(CUPS_CONFIG)
  execute_process(COMMAND ${CUPS_CONFIG} --serverbin
    OUTPUT_VARIABLE zr7_serverbin OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CUPS_CONFIG} --datadir
    OUTPUT_VARIABLE zr7_datadir OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
set(ZR7_CUPS_SERVERBIN "${zr7_serverbin}" CACHE PATH
  "CUPS's ServerBin folder, which holds filter/ and backend/")
set(ZR7_CUPS_DATADIR "${zr7_datadir}" CACHE PATH
  "CUPS's DataDir folder, which holds model/")

install(TARGETS zr7RasterFilter RUNTIME DESTINATION ${ZR7_CUPS_SERVERBIN}/filter)
# Without the execute bit for others the scheduler runs the backend as root,
# which opening the USB printer needs.
install(TARGETS zr7Korvid RUNTIME DESTINATION ${ZR7_CUPS_SERVERBIN}/backend
  PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
# The scheduler takes a device URI's scheme verbatim as the backend's file
# name, and lpadmin refuses "zr7korvid:/" when only zr7Korvid exists; the
# lower-case name serves tools that write schemes in lower case. The
# scheduler judges a link by its target, so the alias also runs as root.
install(CODE "set(zr7_alias \"\$ENV{DESTDIR}${ZR7_CUPS_SERVERBIN}/backend/zr7korvid\")
  message(STATUS \"Installing: \${zr7_alias} -> zr7Korvid\")
  file(CREATE_LINK zr7Korvid \"\${zr7_alias}\" SYMBOLIC)")
install(FILES ppd/zr7.ppd DESTINATION ${ZR7_CUPS_DATADIR}/model)
