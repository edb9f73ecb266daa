# nlohmann/json and dtl are header-only, so a cross build uses the build machine's copies. Only
# their own folders go on the include path, through links in the build tree: /usr/include itself
# would put the build machine's C library ahead of the target's.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/host-headers)
foreach(folder IN ITEMS nlohmann dtl)
    if(NOT EXISTS /usr/include/${folder})
        message(FATAL_ERROR "/usr/include/${folder} is missing (nlohmann-json3-dev, libdtl-dev)")
    endif()
    file(CREATE_LINK /usr/include/${folder} ${CMAKE_BINARY_DIR}/host-headers/${folder} SYMBOLIC)
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/host-headers)
set(DTL_INCLUDE_DIR ${CMAKE_BINARY_DIR}/host-headers)
