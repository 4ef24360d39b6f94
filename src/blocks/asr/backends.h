// ggml's processor kernels live in one library per x86-64 level
// (libggml-cpu-x64.so for the baseline up to libggml-cpu-sapphirerapids.so),
// installed beside the programs. Before whisper.cpp makes its first context,
// the best library this processor can run is loaded; without one no model
// can be loaded.
#pragma once

#include <filesystem>

namespace talvane {

// Loads the kernel libraries once per process and says whether one that runs
// on this processor is in place (later calls give the first answer). They
// are looked for in the running program's own directory, never in the
// working directory, unless use_recognition_backend_dir named another one
// first. A failure is logged once.
bool load_recognition_backends();

// For a program that does not lie beside the kernel libraries (a build-tree
// tool): the directory to load them from. Call before anything loads a model.
void use_recognition_backend_dir(std::filesystem::path dir);

}  // namespace talvane
