# Copies the resource folder beside the built program (only files that changed).
file(GLOB_RECURSE files RELATIVE "${SRC}" "${SRC}/*")
foreach(f IN LISTS files)
    configure_file("${SRC}/${f}" "${DST}/${f}" COPYONLY)
endforeach()
