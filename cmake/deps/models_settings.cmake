# Build-time settings of the publisher connection, compiled into the
# application as definitions of talvane_core.
#
# TALVANE_MODELS_PUBKEY_HEX: the publisher's Ed25519 public key, 64
#   hexadecimal digits. Every signed publisher document (model catalogue,
#   server list, message feed) must verify against it. Only the public half
#   is ever configured here; the private half stays with the publisher's
#   signing tool. The default (all zeros) is no usable key: a build made with
#   it refuses every signed document until the publisher's key is set, e.g.
#   cmake -DTALVANE_MODELS_PUBKEY_HEX=<64 hex digits> ...
# TALVANE_UPDATE_HOST: host name of the publisher's update server; the
#   built-in update endpoint is https://<host>:8447/latest.json. The default
#   is a placeholder under the reserved .invalid domain, so an unconfigured
#   build never talks to anyone's server.
set(TALVANE_MODELS_PUBKEY_HEX "0000000000000000000000000000000000000000000000000000000000000000"
    CACHE STRING "Publisher Ed25519 public key (64 hex digits) for signed publisher documents")
set(TALVANE_UPDATE_HOST "updates.talvane.invalid"
    CACHE STRING "Host of the built-in update endpoint https://<host>:8447/latest.json")

if(NOT TALVANE_MODELS_PUBKEY_HEX MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "TALVANE_MODELS_PUBKEY_HEX must be 64 hexadecimal digits")
endif()
string(LENGTH "${TALVANE_MODELS_PUBKEY_HEX}" _talvane_pubkey_length)
if(NOT _talvane_pubkey_length EQUAL 64)
  message(FATAL_ERROR "TALVANE_MODELS_PUBKEY_HEX must be 64 hexadecimal digits")
endif()
string(TOLOWER "${TALVANE_MODELS_PUBKEY_HEX}" _talvane_pubkey_lower)
if(NOT TALVANE_UPDATE_HOST MATCHES "^[A-Za-z0-9.-]+$")
  message(FATAL_ERROR "TALVANE_UPDATE_HOST must be a plain host name")
endif()

add_library(talvane_models_settings INTERFACE)
target_compile_definitions(talvane_models_settings INTERFACE
  TALVANE_MODELS_PUBKEY_HEX="${_talvane_pubkey_lower}"
  TALVANE_UPDATE_HOST="${TALVANE_UPDATE_HOST}"
  TALVANE_APP_VERSION="${PROJECT_VERSION}")
list(APPEND TALVANE_CORE_LIBS talvane_models_settings)
