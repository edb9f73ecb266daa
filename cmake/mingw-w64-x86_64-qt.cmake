# Cross-compiling the whole program for 64-bit Windows with mingw-w64 against a Qt built for it:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64-qt.cmake \
#         -DCMAKE_PREFIX_PATH=<Qt for mingw-w64> -DQT_HOST_PATH=/usr ...
# The build machine's Qt (QT_HOST_PATH) runs moc and rcc.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)

# Qt's DLLs use the C++ runtime DLLs; the program uses the same ones rather than its own copies.
set(CMAKE_EXE_LINKER_FLAGS_INIT "")

# Packages are looked for inside the Qt prefix as well as in mingw-w64's own tree.
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
