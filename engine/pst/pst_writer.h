#pragma once

// The PST writer of the engine: a new Unicode store per Open, folders below
// the top of the personal folders, messages with their recipients,
// attachments and embedded messages.

#include <memory>

#include "engine/engine_writer.h"
#include "engine/pst/ndb_writer.h"

namespace engine {

// The same writer with its encoding chosen (MakePstWriter uses permute).
std::unique_ptr<IEngineWriter> MakePstWriter(const pst::PstSettings& settings);

}  // namespace engine
