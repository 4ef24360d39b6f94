# Build-time settings of the application, compiled into talvane_core as
# definitions. Each setting is made here once; the application context, the
# updater and the model manager all read the same definitions.
#
# TALVANE_UPDATE_HOST: host name of the publisher's update server; the
#   built-in update endpoint is https://<host>:8447/latest.json. The default
#   is a placeholder under the reserved .invalid domain, so an unconfigured
#   build never talks to anyone's server.
# TALVANE_UPDATE_PUBKEY: the update publisher's minisign public key, Base64
#   of the whole key file (comment line and key line). The default wraps an
#   Ed25519 key from libsodium's crypto_sign_keypair whose secret half was
#   wiped at once, so no update verifies against it. Release builds set the
#   publisher's key.
# TALVANE_MODELS_PUBKEY_HEX: the publisher's Ed25519 public key, 64
#   hexadecimal digits. Every signed publisher document (model catalogue,
#   server list, message feed) must verify against it. Only the public half
#   is ever configured here; the private half stays with the publisher's
#   signing tool. The default (all zeros) is no usable key: a build made with
#   it refuses every signed document until the publisher's key is set, e.g.
#   cmake -DTALVANE_MODELS_PUBKEY_HEX=<64 hex digits> ...
# TALVANE_APP_VERSION: the project's version.
set(TALVANE_UPDATE_HOST "updates.talvane.invalid"
    CACHE STRING "Host of the built-in update endpoint https://<host>:8447/latest.json")
set(TALVANE_UPDATE_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDhCQjk3NkYwMDUxMTM3QjQKUldTME54RUY4SGE1aXdtWE1vcHQ4UHhOSUhRQ3pCc1hPdStPYytUUU85NlR1b0JDOHB0SlcwRXIK"
    CACHE STRING "Update publisher's minisign public key: Base64 of the whole key file")
set(TALVANE_MODELS_PUBKEY_HEX "0000000000000000000000000000000000000000000000000000000000000000"
    CACHE STRING "Publisher Ed25519 public key (64 hex digits) for signed publisher documents")

if(NOT TALVANE_UPDATE_HOST MATCHES "^[A-Za-z0-9.-]+$")
  message(FATAL_ERROR "TALVANE_UPDATE_HOST must be a plain host name")
endif()
if(NOT TALVANE_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/=]+$")
  message(FATAL_ERROR "TALVANE_UPDATE_PUBKEY must be Base64 text")
endif()
if(NOT TALVANE_MODELS_PUBKEY_HEX MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "TALVANE_MODELS_PUBKEY_HEX must be 64 hexadecimal digits")
endif()
string(LENGTH "${TALVANE_MODELS_PUBKEY_HEX}" _talvane_pubkey_length)
if(NOT _talvane_pubkey_length EQUAL 64)
  message(FATAL_ERROR "TALVANE_MODELS_PUBKEY_HEX must be 64 hexadecimal digits")
endif()
string(TOLOWER "${TALVANE_MODELS_PUBKEY_HEX}" _talvane_pubkey_lower)

add_library(talvane_build_settings INTERFACE)
target_compile_definitions(talvane_build_settings INTERFACE
  TALVANE_UPDATE_HOST="${TALVANE_UPDATE_HOST}"
  TALVANE_UPDATE_PUBKEY="${TALVANE_UPDATE_PUBKEY}"
  TALVANE_MODELS_PUBKEY_HEX="${_talvane_pubkey_lower}"
  TALVANE_APP_VERSION="${PROJECT_VERSION}")
list(APPEND TALVANE_CORE_LIBS talvane_build_settings)

# Compiler flags of the project's own code, set here once. The top-level
# CMakeLists.txt applies them after the third-party dependencies are set up,
# so none of them reaches whisper.cpp or ggml; third-party headers come in
# as system headers and raise no warnings. A program of ours made among the
# dependencies takes TALVANE_WARNING_OPTIONS itself.
#
# TALVANE_WARNING_OPTIONS: -Wall -Wextra.
# TALVANE_WERROR (off): every warning is an error as well. The project's own
#   checks turn it on (scripts/build.sh, hence scripts/test.sh); a plain
#   cmake build, a packager's, only warns, so a new compiler's new warning
#   cannot stop it.
# TALVANE_SANITIZE: a list for -fsanitize=, e.g. address,undefined; empty
#   for none. Any finding ends the program with a failure (no recovery).
#   Use a build directory of its own: scripts/test.sh builds build-asan/.
option(TALVANE_WERROR "Treat warnings in the project's own code as errors" OFF)
set(TALVANE_SANITIZE "" CACHE STRING "Sanitizers for the project's own code (-fsanitize=), e.g. address,undefined")

set(TALVANE_WARNING_OPTIONS -Wall -Wextra -Wno-missing-field-initializers)
if(TALVANE_WERROR)
  list(APPEND TALVANE_WARNING_OPTIONS -Werror)
endif()
set(TALVANE_SANITIZE_COMPILE_OPTIONS "")
set(TALVANE_SANITIZE_LINK_OPTIONS "")
if(TALVANE_SANITIZE)
  if(NOT TALVANE_SANITIZE MATCHES "^[a-z,-]+$")
    message(FATAL_ERROR "TALVANE_SANITIZE must be a comma-separated list such as address,undefined")
  endif()
  set(TALVANE_SANITIZE_COMPILE_OPTIONS -fsanitize=${TALVANE_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  set(TALVANE_SANITIZE_LINK_OPTIONS -fsanitize=${TALVANE_SANITIZE})
  # GCC 12's flow analysis under the sanitizers reports uninitialised reads
  # inside libstdc++'s <regex> that are not there.
  list(APPEND TALVANE_WARNING_OPTIONS -Wno-maybe-uninitialized)
endif()
