// Model-manager work started with the application: the move of the model
// shipped in the application bundle into the registry, and the end-to-end
// self-test of the download path (TALVANE_MODELS_E2E=1).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "blocks/models/services.h"

namespace talvane {

// Thread body: while the registry is empty, copies the bundle's model into
// the models directory and registers it. Reports only through the log.
void migrate_bundled_model();

// The same with its inputs given: the bundle's models directory, the data
// directory and the free-space query.
void migrate_bundled_model_from(
    const std::optional<Path>& bundle_dir, const std::optional<Path>& data_dir,
    const std::function<std::expected<std::uint64_t, std::string>(const Path&)>& free_space = free_space_bytes);

// The first listed name "<stem>.bin" (lower-case extension after a stem),
// in listing order; an entry the listing could not read (none) is skipped.
std::optional<std::string> first_bin_name(const std::vector<std::optional<std::string>>& listing);

struct ModelsE2eTiming {
  std::chrono::milliseconds start_delay{6000};
  std::chrono::milliseconds poll_interval{500};
};

// Task body: reads the model status, downloads the first newer catalogue
// model through the page's own path and waits for the download to end,
// logging under [models-e2e].
void run_models_e2e(const ModelsServices& services, ModelsE2eTiming timing = {});

}  // namespace talvane
