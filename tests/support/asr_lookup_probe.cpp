// Prints which speech model the lookup picks for the manual path given as
// the first argument: the source, a tab and the path. Built into a
// bundle-like directory (test_bundle/Contents/MacOS) so tests can place a
// bundled model beside it.
#include <cstdio>

#include "blocks/asr/asr.h"

int main(int argc, char** argv) {
  using talvane::ModelSource;
  auto resolved = talvane::resolve_speech_model(argc > 1 ? argv[1] : "");
  const char* source = "";
  switch (resolved.source) {
    case ModelSource::Manual: source = "Manual"; break;
    case ModelSource::Managed: source = "Managed"; break;
    case ModelSource::Bundle: source = "Bundle"; break;
    case ModelSource::Cache: source = "Cache"; break;
  }
  std::printf("%s\t%s\n", source, resolved.path.c_str());
  return 0;
}
