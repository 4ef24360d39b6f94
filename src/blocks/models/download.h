// The background task that brings one catalogue model onto the disk:
// resumable download into "<id>-v<version>.bin.part" (its byte count in the
// ".meta" sidecar), verification against the catalogue's size and SHA-256,
// installation under the final name, registration and activation. It
// reports through InstallManager and the models-* events, and ends in
// exactly one of finished, cancelled or failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "blocks/models/catalog.h"
#include "blocks/models/services.h"

namespace talvane {

inline constexpr auto kProgressInterval = std::chrono::milliseconds(500);

// Runs one download begun as `generation` in services.installs, from the
// endpoint whose catalogue listed `model`.
void run_model_download(const ModelsServices& services, const CatalogModel& model, const std::string& endpoint,
                        std::uint64_t generation);

// Ends the download `generation` as failed with `message`: the log note,
// InstallManager back to idle with the outcome kept, and
// "models-download-failed".
void fail_model_download(const ModelsServices& services, const CatalogModel& model, std::uint64_t generation,
                         const std::string& message);

// "[models] скачивание «<id>»: <text>".
void log_download_note(const std::string& id, const std::string& text);

}  // namespace talvane
