/*
 * Renders audio query results as one-line debug text, with backend messages and device names
 * quoted through the JSON helper.
 */
#include "platform/audio_input.h"

#include "platform/json.h"

namespace talvane::audio {

std::string debug_name(const ConfigError& error) {
  switch (error.kind) {
    case ConfigError::Kind::StreamTypeNotSupported:
      return "StreamTypeNotSupported";
    case ConfigError::Kind::DeviceNotAvailable:
      return "DeviceNotAvailable";
    case ConfigError::Kind::BackendSpecific:
      break;
  }
  // Only this kind carries text of its own, so it leaves the switch to be assembled here.
  return "BackendSpecific { err: BackendSpecificError { description: " + json::quote(error.backend_text) + " } }";
}

std::string debug_device_name(const std::expected<std::string, std::string>& name) {
  if (name) return "Ok(" + json::quote(*name) + ")";
  return "Err(BackendSpecific { err: BackendSpecificError { description: " + json::quote(name.error()) + " } })";
}

}  // namespace talvane::audio
