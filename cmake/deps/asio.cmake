# Standalone asio (header-only) for the asynchronous runtime.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(talvane_asio INTERFACE)
target_include_directories(talvane_asio INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(talvane_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
list(APPEND TALVANE_CORE_LIBS talvane_asio)
