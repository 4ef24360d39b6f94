# Build-time settings of the application context: the publisher's update
# server and the update publisher's minisign public key.
set(TALVANE_UPDATE_HOST "updates.talvane.invalid" CACHE STRING
    "Host of the built-in update endpoint (https, port 8447, /latest.json)")
# Placeholder for development builds: a minisign public-key file (comment
# line and key line) around an Ed25519 key from libsodium's
# crypto_sign_keypair whose secret half was wiped at once, so no update
# verifies against it. Release builds set the publisher's key.
set(TALVANE_UPDATE_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDhCQjk3NkYwMDUxMTM3QjQKUldTME54RUY4SGE1aXdtWE1vcHQ4UHhOSUhRQ3pCc1hPdStPYytUUU85NlR1b0JDOHB0SlcwRXIK" CACHE STRING
    "Update publisher's minisign public key: Base64 of the whole key file")
add_library(talvane_build_settings INTERFACE)
target_compile_definitions(talvane_build_settings INTERFACE
  TALVANE_UPDATE_HOST="${TALVANE_UPDATE_HOST}"
  TALVANE_UPDATE_PUBKEY="${TALVANE_UPDATE_PUBKEY}")
list(APPEND TALVANE_CORE_LIBS talvane_build_settings)
