#pragma once

// The hand-off files of one item, read into the engine's message model.

#include <filesystem>
#include <string>

#include "engine/message.h"

namespace engine {

// Reads "EmlFile.Eml" from `workFolder` and "11comtextjj.tProp" and
// "11comtextjj.t" from `tempFolder` into `out`. Reads nothing outside those
// two folders. False with a clear `error` when the item cannot be read.
bool ReadHandoff(const std::filesystem::path& workFolder, const std::filesystem::path& tempFolder, Message& out,
                 std::wstring& error);

}  // namespace engine
