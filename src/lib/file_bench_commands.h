// The page commands of file transcription and of the benchmark, and the
// desktop side of the file job: the shell's dialogs and pill, the paste
// desk, the dictation's seams.
#pragma once

#include "blocks/file_transcribe.h"
#include "lib/app_handle.h"
#include "lib/commands.h"

namespace talvane {

FileJobDesk desktop_file_job_desk(AppHandle app);

// cmd_pick_transcribe_file: starts the picker; null at once.
CommandResult pick_transcribe_file(const AppHandle& app);
// cmd_transcribe_state: the running job's stage, name and progress, or null.
CommandResult transcribe_state(const AppHandle& app);
// cmd_run_benchmark: the BenchResult.
CommandResult run_benchmark(const AppHandle& app);

}  // namespace talvane
