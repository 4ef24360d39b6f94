# notary: the publisher's key pair and detached signatures
# (src/bin/notary.cpp). It links nothing of the application: libsodium, the
# standard library, the one reader of the programs' input files and the one
# writer of their output files (src/platform/input_file.cpp and
# output_file.cpp, standard library and POSIX only).
add_executable(notary ${CMAKE_SOURCE_DIR}/src/bin/notary.cpp ${CMAKE_SOURCE_DIR}/src/platform/input_file.cpp
                      ${CMAKE_SOURCE_DIR}/src/platform/output_file.cpp)
target_include_directories(notary PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(notary PRIVATE PkgConfig::SODIUM)
