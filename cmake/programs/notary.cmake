# notary: the publisher's key pair and detached signatures
# (src/bin/notary.cpp). It shares no code with the application: libsodium
# and the standard library only.
add_executable(notary ${CMAKE_SOURCE_DIR}/src/bin/notary.cpp)
target_link_libraries(notary PRIVATE PkgConfig::SODIUM)
