#pragma once

#include <filesystem>
#include <string>

#include "prepare/current_item.h"
#include "store/property_list.h"
#include "store/pst_store.h"

namespace export_ {

// The item's raw property records for the engine ("11comtextjj.tProp"):
// per record tag, type, name length, name, value length, value; named
// properties by LID and property-set GUID, others named "FAKE"; the
// delivery time is left out (it travels in the text file). False when the
// file could not be written.
bool WritePropertyFile(const store::PropertyList& props, const store::PstStore& st, const std::filesystem::path& path);

// The item's header facts for the engine ("11comtextjj.t"), lines joined by
// CR LF, the rendered text last with no line break after it.
std::wstring PropertyText(const prepare::CurrentItem& item);

}  // namespace export_
